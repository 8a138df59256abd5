/*
 * Finds the root of an installation from its application folder by path text alone, without
 * touching the disk, and switches its current link.
 */
#include "apps/service/src/update/install_layout.hpp"

#include <string>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace zantrove {

namespace fs = std::filesystem;

std::optional<InstallLayout> InstallLayout::around(const fs::path& app_folder) {
    fs::path folder = app_folder.lexically_normal();
    // A trailing slash leaves an empty file name; the parent is then the folder itself.
    if (!folder.has_filename()) folder = folder.parent_path();
    const fs::path versions = folder.parent_path();
    if (folder.filename().empty() || folder.filename() == ".." || versions.filename() != "versions")
        return std::nullopt;
    return InstallLayout(versions.parent_path());
}

void InstallLayout::switch_current(std::string_view version) const {
    const fs::path link = root_ / (".current-" + boost::uuids::to_string(boost::uuids::random_generator()()));
    // The target is relative to the root and need not exist, so unpack the version first.
    fs::create_directory_symlink(fs::path("versions") / version, link);
    try {
        fs::rename(link, current());
    } catch (...) {
        std::error_code ignored;
        fs::remove(link, ignored);
        throw;
    }
}

}  // namespace zantrove
