/*
 * Installs a package in three steps: unpack into a staging folder, run both programs from there,
 * then move the folder into place and switch to it. File work goes through spawn_blocking, while
 * the coroutine keeps the layout, the package and the staging guard alive across each wait. Until
 * the guard is released, any exception removes the staging folder.
 */
#include "apps/service/src/update/package_install.hpp"

#include <filesystem>
#include <string_view>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "apps/service/src/installation/cli_version.hpp"
#include "apps/service/src/update/package_archive.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/semver.hpp"

namespace zantrove {

namespace fs = std::filesystem;

namespace {

// Removes the staging folder unless the install took it over.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    // May run while an exception unwinds, so errors go to `ignored` instead of being thrown.
    ~StagingFolder() {
        if (path_.empty()) return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    void release() { path_.clear(); }

private:
    fs::path path_;
};

// Takes its arguments by value so that they live in the coroutine's own frame across the wait.
asio::awaitable<void> check_program(fs::path program, SemanticVersion expected,
                                    std::chrono::steady_clock::duration limit) {
    const SemanticVersion reported = co_await cli_version(program, limit);
    if (reported != expected) {
        throw Error(program.filename().string() + " reports version " + reported.to_string() + ", not " +
                    expected.to_string() + ".");
    }
}

}  // namespace

asio::awaitable<void> install_package(InstallLayout layout, std::string version, std::vector<std::uint8_t> package,
                                      std::chrono::steady_clock::duration version_limit) {
    // Parsed first, so a malformed version fails before anything touches the disk.
    const SemanticVersion expected = SemanticVersion::parse(version);
    // A random name keeps attempts apart, and unpack_package needs a folder that does not exist
    // yet.
    StagingFolder staging(layout.versions() /
                          (".staging-" + boost::uuids::to_string(boost::uuids::random_generator()())));
    auto unpack = [&layout, &package, folder = staging.path()] {
        fs::create_directories(layout.versions());
        with_context("Could not unpack the update package.", [&] { unpack_package(package, folder); });
    };
    co_await spawn_blocking(std::move(unpack));

    try {
        co_await check_program(staging.path() / kDesktopProgram, expected, version_limit);
        co_await check_program(staging.path() / kToolProgram, expected, version_limit);
    } catch (...) {
        rethrow_with("The unpacked update does not run as version " + version + ".");
    }

    auto place = [&layout, &version, &staging] {
        const fs::path target = layout.version_folder(version);
        // A rename cannot replace a folder that has content, so an earlier attempt's must go
        // first.
        fs::remove_all(target);
        fs::rename(staging.path(), target);
        staging.release();
        // Comes last, so `current` is switched only to a complete, checked folder.
        layout.switch_current(version);
    };
    co_await spawn_blocking(std::move(place));
}

}  // namespace zantrove
