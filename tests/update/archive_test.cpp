/*
 * Exercises unpack_package on zip archives built in memory. Each test unpacks into a folder that
 * does not exist yet inside a fresh temporary one, compares the error chain with an exact text,
 * and then looks at the disk. A refused archive must leave that folder absent, not half filled.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "apps/service/src/update/package_archive.hpp"
#include "packages/base/src/error.hpp"
#include "tests/doubles/update_feed/update_feed_double.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace fs = std::filesystem;

// Turns the result into one string, so success and failure go through the same comparison and a
// mismatch prints the whole chain.
std::string unpack_failure(const std::vector<std::uint8_t>& archive, const fs::path& folder) {
    try {
        unpack_package(archive, folder);
    } catch (const std::exception& error) {
        return render_chain(error);
    }
    return "no failure";
}

TEST(UnpackPackage, WritesFoldersAndFilesKeepingWhichOnesRun) {
    testing::TempDir dir;
    const fs::path app = dir / "app";
    ASSERT_EQ(unpack_failure(testing::make_zip(testing::app_folder("0.15.0", "0.15.0")), app), "no failure");

    EXPECT_EQ(testing::read_file(app / "share/notes.txt"), "Release 0.15.0\n");
    EXPECT_TRUE(fs::is_directory(app / "share"));
    // Permissions are compared exactly: both programs must come out executable while the notes
    // file must not, so a single mode for all files would fail.
    EXPECT_EQ(fs::status(app / "zantrove-desktop").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(app / "zantrove").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(app / "share/notes.txt").permissions(), fs::perms(0644));
}

TEST(UnpackPackage, RefusesAnArchiveWithAnEntryThatIsNoPlainFileInsideItsFolder) {
    struct Case {
        testing::ArchiveEntry entry;
        std::string failure;
    };
    // The first three cases fail by path: "share/../../evil" goes down one folder and up two, so
    // it ends outside although it starts inside. The others fail by the file type in the mode's
    // upper bits: 0120000 is a symbolic link, 0010000 a pipe and 0020000 a character device.
    const std::vector<Case> cases = {
        {{"/tmp/evil", "x"}, "The update package holds an entry with an absolute or empty path."},
        {{"../evil", "x"}, "The update package holds an entry that leaves its folder: ../evil"},
        {{"share/../../evil", "x"}, "The update package holds an entry that leaves its folder: share/../../evil"},
        {{"link", "/etc/passwd", 0120777}, "The update package's entry link is a link or a special file."},
        {{"pipe", "", 0010644}, "The update package's entry pipe is a link or a special file."},
        {{"device", "", 0020644}, "The update package's entry device is a link or a special file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.name);
        testing::TempDir dir;
        std::vector<testing::ArchiveEntry> entries = testing::app_folder("0.15.0", "0.15.0");
        // The bad entry follows a complete, valid application, so the folder's absence below shows
        // that the good entries before it were not left behind either.
        entries.push_back(c.entry);
        EXPECT_EQ(unpack_failure(testing::make_zip(entries), dir / "versions/app"), c.failure);
        // Nothing was written, inside the folder or beside it.
        EXPECT_FALSE(fs::exists(dir / "versions/app"));
        EXPECT_FALSE(fs::exists(dir / "evil"));
    }
}

TEST(UnpackPackage, RefusesBytesThatAreNoZipArchive) {
    testing::TempDir dir;
    // The expected text has two links of the chain: the updater's own message, then the cause
    // after ": ".
    EXPECT_EQ(unpack_failure({'n', 'o', 't', ' ', 'z', 'i', 'p'}, dir / "app"),
              "The update package is not a readable zip archive.: Not a zip archive");
    EXPECT_FALSE(fs::exists(dir / "app"));
}

}  // namespace
}  // namespace zantrove
