/*
 * Drives a whole CLI release installation in a temporary folder, with small shell scripts as the
 * tools, so that each one reports the version its text prints. A test may first put an old tool in
 * place; it then runs the installation to its end and checks the outcome or rendered error chain,
 * the destination file and the names left beside it. The tests pin an order of steps: the staged
 * file must report the requested version before the lock is taken, and the installed tool is
 * judged with the lock held. Reading the bundled file is tested apart.
 */
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/installation/cli_install.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "tests/support/run_task.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::names_in;
using testing::read_file;
using testing::run_task;
using testing::TempDir;
using testing::write_file;

std::string tool_printing(const std::string& version) {
    return "#!/bin/sh\necho zantrove " + version + "\n";
}

// Tells an untouched file from one replaced by equal bytes: a rename brings another inode, and a
// rewrite in place moves the modification time.
struct Stamp {
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Stamp& other) const {
        return inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Stamp stamp_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return {info.st_ino, info.st_mtim};
}

// Each test gets its own folder, in which `bin` does not exist until `installed` or the
// installation creates it.
class InstallCliRelease : public ::testing::Test {
protected:
    Runtime runtime;
    TempDir dir;
    fs::path destination = dir / "bin/zantrove";
    SemanticVersion requested = SemanticVersion::parse("0.14.0");

    // Bypasses the installer, so no lock file appears; the script must be executable to be asked
    // for its version.
    void installed(const std::string& script) {
        fs::create_directories(destination.parent_path());
        write_file(destination, script);
        ::chmod(destination.c_str(), 0755);
    }

    CliInstallOutcome install(const std::string& bytes) {
        return run_task(runtime, install_cli_release(bytes, destination, requested));
    }

    std::string failure_of(const std::string& bytes) {
        try {
            install(bytes);
        } catch (const std::exception& e) {
            return render_chain(e);
        }
        // A text no error renders to, so an unexpected success shows up as a failed comparison.
        return "(no failure)";
    }

    // Only the tool and the lock file: no staged or retired file is left behind.
    void expect_clean_folder() {
        EXPECT_EQ(names_in(destination.parent_path()),
                  (std::vector<std::string>{".zantrove-install.lock", "zantrove"}));
    }
};

TEST_F(InstallCliRelease, InstallsWhereNoToolIs) {
    auto outcome = install(tool_printing("0.14.0"));
    ASSERT_TRUE(std::holds_alternative<CliInstalled>(outcome));
    EXPECT_EQ(std::get<CliInstalled>(outcome).destination, destination);
    EXPECT_EQ(read_file(destination), tool_printing("0.14.0"));
    struct stat info {};
    ::stat(destination.c_str(), &info);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    expect_clean_folder();
}

TEST_F(InstallCliRelease, KeepsAToolThatIsAsNewAndReplacesAnOlderOrBrokenOne) {
    struct Case {
        std::string installed_script;
        bool kept;
    };
    // The cases share one folder, each overwriting the tool the last one left. 0.14.0-beta.1 is a
    // pre-release and so older than 0.14.0; the last two scripts report no version at all and
    // count as replaceable.
    for (const Case& c : std::vector<Case>{
             {tool_printing("0.14.0"), true},
             {tool_printing("0.15.0"), true},
             {tool_printing("0.14.0+zz"), true},  // build metadata orders last: above plain 0.14.0
             {tool_printing("0.13.9"), false},
             {tool_printing("0.14.0-beta.1"), false},
             {"#!/bin/sh\nexit 1\n", false},
             {"not a program", false},
         }) {
        installed(c.installed_script);
        Stamp before = stamp_of(destination);
        auto outcome = install(tool_printing("0.14.0"));
        if (c.kept) {
            ASSERT_TRUE(std::holds_alternative<CliAlreadyCurrent>(outcome)) << c.installed_script;
            EXPECT_EQ(std::get<CliAlreadyCurrent>(outcome).destination, destination);
            // Cuts the version out of the script: for 0.15.0 the text has 31 characters and its
            // last blank is at 23, so 31 - 23 - 2 = 6 characters are taken from 24 on, without the
            // line end.
            EXPECT_EQ(std::get<CliAlreadyCurrent>(outcome).installed.to_string(),
                      c.installed_script.substr(c.installed_script.rfind(' ') + 1,
                                                c.installed_script.size() - c.installed_script.rfind(' ') - 2));
            // Contents alone would not prove this for the first case, where the kept script equals
            // the offered one.
            EXPECT_TRUE(stamp_of(destination) == before) << c.installed_script;
            EXPECT_EQ(read_file(destination), c.installed_script);
        } else {
            EXPECT_TRUE(std::holds_alternative<CliInstalled>(outcome)) << c.installed_script;
            EXPECT_EQ(read_file(destination), tool_printing("0.14.0"));
        }
        expect_clean_folder();
    }
}

// The match must be exact in both directions: a newer version is refused, and so is 0.14.0 with
// build metadata added.
TEST_F(InstallCliRelease, RefusesAStagedToolThatIsNotTheRequestedRelease) {
    installed(tool_printing("0.13.0"));
    Stamp before = stamp_of(destination);
    EXPECT_EQ(failure_of(tool_printing("0.14.0+abc")),
              "The downloaded update reports version 0.14.0+abc, but release 0.14.0 was requested.");
    EXPECT_EQ(failure_of(tool_printing("0.15.0")),
              "The downloaded update reports version 0.15.0, but release 0.14.0 was requested.");

    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the escape.
    std::string message = failure_of(
        "\x7f"
        "ELF not really");
    EXPECT_TRUE(
        std::regex_match(message, std::regex("The downloaded update failed its health check\\.: Could not run " +
                                             destination.parent_path().string() +
                                             "/\\.zantrove-update-[A-Za-z0-9]{6} to read its version\\.: "
                                             "Exec format error \\(os error 8\\)")))
        << message;
    message = failure_of("#!/bin/sh\nexit 2\n");
    EXPECT_TRUE(std::regex_search(message, std::regex("exited with exit code: 2 when asked for its version\\.$")))
        << message;

    // All four refusals came before the destination was touched, although the tool there is older
    // than the release.
    EXPECT_TRUE(stamp_of(destination) == before);
    EXPECT_EQ(names_in(destination.parent_path()), (std::vector<std::string>{"zantrove"}));  // no lock taken either
}

TEST_F(InstallCliRelease, ReportsAFolderThatCannotHoldTheTool) {
    write_file(dir / "bin", "a file where the folder should be");
    EXPECT_EQ(failure_of(tool_printing("0.14.0")),
              "Could not create CLI directory " + (dir / "bin").string() + ".: Not a directory (os error 20)");
}

TEST_F(InstallCliRelease, WaitsForTheInstallationLockHeldByAnotherInstaller) {
    fs::create_directories(destination.parent_path());
    // Held in an optional so that the lock can be released in mid-test.
    std::optional<InstallLock> other = acquire_install_lock(destination);
    auto pending = std::async(std::launch::async, [&] { return install(tool_printing("0.14.0")); });
    // These two checks must not end the test early: the future's destructor waits for the
    // installation, and it would run before `other` gives up the lock.
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(destination));
    other.reset();
    EXPECT_TRUE(std::holds_alternative<CliInstalled>(pending.get()));
    expect_clean_folder();
}

TEST_F(InstallCliRelease, TwoInstallersAtOnceInstallOnceAndKeepOnce) {
    auto first = std::async(std::launch::async, [&] { return install(tool_printing("0.14.0")); });
    auto second = std::async(std::launch::async, [&] { return install(tool_printing("0.14.0")); });
    auto a = first.get();
    auto b = second.get();
    // Exactly one may install, in either order: whichever gets the lock second has to find the
    // first one's 0.14.0 and keep it.
    EXPECT_NE(std::holds_alternative<CliInstalled>(a), std::holds_alternative<CliInstalled>(b));
    expect_clean_folder();
}

TEST(ReadBundledCli, ReadsTheWholeFileOrSaysWhichFileItCouldNotRead) {
    Runtime runtime;
    TempDir dir;
    // The explicit length keeps the leading NUL; without it the string would be empty.
    write_file(dir / "zantrove", std::string("\0\x01bytes", 7));
    EXPECT_EQ(run_task(runtime, read_bundled_cli(dir / "zantrove")), std::string("\0\x01bytes", 7));
    try {
        run_task(runtime, read_bundled_cli(dir / "missing"));
        // Reached only if nothing was thrown, which would otherwise pass unnoticed.
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_EQ(render_chain(e), "Could not read bundled CLI " + (dir / "missing").string() +
                                       ".: No such file or directory (os error 2)");
    }
}

}  // namespace
}  // namespace zantrove
