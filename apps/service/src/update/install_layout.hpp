#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zantrove {

// Where a self-updating zantrove lives: each release unpacked in {root}/versions/{version}/, and the link
// {root}/current naming the folder that starts (the program is started as {root}/current/zantrove-desktop).
class InstallLayout {
public:
    explicit InstallLayout(std::filesystem::path root) : root_(std::move(root)) {}

    // The layout around an application folder {root}/versions/{name}; none when the folder is anywhere else (a
    // development build, a system package).
    static std::optional<InstallLayout> around(const std::filesystem::path& app_folder);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path versions() const { return root_ / "versions"; }
    std::filesystem::path version_folder(std::string_view version) const { return versions() / version; }
    std::filesystem::path current() const { return root_ / "current"; }

    // Points `current` at versions/{version} in one step: a new link renamed over the old one, so that `current`
    // names the old folder or the new one at every instant. Failures throw (filesystem_error).
    void switch_current(std::string_view version) const;

private:
    std::filesystem::path root_;
};

}  // namespace zantrove
