/*
 * Checks the start-at-login entry, a desktop file in the autostart folder of the user's
 * configuration folder. Autostart gets its folders from Paths and its command line from the
 * constructor; enable() writes the text that entry_text() composes, is_enabled() reports it and
 * disable() takes it away. The tests resolve Paths from a made-up environment, and where an entry
 * could be written they point it at a temporary folder, so the settings of the person running them
 * stay untouched.
 */
#include "desktop/framework/autostart.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::framework {
namespace {

namespace fs = std::filesystem;
using testing::environment_of;
using testing::TempDir;

// The folders of a user whose configuration folder is `config` (XDG_CONFIG_HOME).
Paths with_config(const fs::path& config) {
    // HOME has to be absolute too, but an absolute XDG_CONFIG_HOME decides the folder, so
    // /home/someone is not used.
    return Paths::resolve(environment_of({{"HOME", "/home/someone"}, {"XDG_CONFIG_HOME", config.native()}}));
}

TEST(Autostart, EnableQueryDisable) {
    TempDir dir;
    Autostart autostart(with_config(dir / "config"), "dev.zantrove.desktop", "Zantrove",
                        "/opt/zantrove/zantrove-desktop", {"--hidden"});
    // The file name is the application id plus ".desktop", hence the doubled ending for an id that
    // itself ends in "desktop".
    const auto entry = dir / "config/autostart/dev.zantrove.desktop.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);

    EXPECT_FALSE(autostart.is_enabled());
    // Nothing in this test creates config/autostart, so enable() has to make the folders itself.
    autostart.enable();
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(testing::read_file(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Zantrove\n"
              "Exec=/opt/zantrove/zantrove-desktop --hidden\nTerminal=false\nStartupNotify=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    autostart.enable();  // again: still one entry, same text
    EXPECT_TRUE(autostart.is_enabled());
    autostart.disable();
    EXPECT_FALSE(autostart.is_enabled());
    EXPECT_NO_THROW(autostart.disable());
}

TEST(Autostart, QuotesTheExecutableWhereTheEntryFormatNeedsIt) {
    TempDir dir;
    const Paths paths = with_config(dir.path());
    // Two layers of escaping apply. Inside a quoted argument '"' and '$' get a backslash, and the
    // entry's string format then doubles that backslash, so a"b is written a\\"b. A percent sign
    // starts a field code in Exec and is doubled, which needs no quotes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/a b/zantrove-desktop", "Exec=\"/home/a b/zantrove-desktop\" --hidden"},
        {"/home/a\"b/app", "Exec=\"/home/a\\\\\"b/app\" --hidden"},
        {"/home/$HOME/app", "Exec=\"/home/\\\\$HOME/app\" --hidden"},
        {"/home/100%/app", "Exec=/home/100%%/app --hidden"},
    };
    for (const auto& [executable, line] : cases) {
        Autostart autostart(paths, "dev.zantrove.desktop", "Zantrove", executable, {"--hidden"});
        // The line breaks on both sides make this match the whole line, not a part of a longer
        // one.
        EXPECT_NE(autostart.entry_text().find("\n" + line + "\n"), std::string::npos) << autostart.entry_text();
    }
    // A line break in the path would begin a second Exec line in the entry. Composing the text
    // throws, and enable() fails before an entry exists.
    Autostart newline(paths, "dev.zantrove.desktop", "Zantrove", "/tmp/a\nExec=evil", {"--hidden"});
    EXPECT_THROW(newline.entry_text(), Error);
    EXPECT_THROW(newline.enable(), Error);
    EXPECT_FALSE(newline.is_enabled());
}

// The XDG rules call for absolute paths, so a relative XDG_CONFIG_HOME counts as unset and
// $HOME/.config is used.
TEST(Autostart, UsesHomeWhenTheConfigFolderIsUnsetOrRelative) {
    TempDir dir;
    const auto expected = dir / ".config/autostart/dev.zantrove.desktop.desktop";
    for (const auto& paths :
         {Paths::resolve(environment_of({{"HOME", dir.path().native()}})),
          Paths::resolve(environment_of({{"HOME", dir.path().native()}, {"XDG_CONFIG_HOME", "relative/config"}}))}) {
        Autostart autostart(paths, "dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
        EXPECT_EQ(autostart.entry_path(), expected);
    }
}

TEST(Autostart, RefusesARelativeOrMissingHomeInsteadOfWritingInTheWorkingFolder) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // An entry written under a relative path would land in the working folder. Making the empty
    // temporary folder current lets the is_empty check below catch that. The working folder
    // belongs to the whole process, so it is put back at the end.
    fs::current_path(dir.path());
    for (const auto& [environment, message] : std::vector<std::pair<EnvLookup, std::string>>{
             {environment_of({{"HOME", "relative/home"}}),
              "zantrove path resolution failed: HOME must be absolute, but it is relative/home."},
             {environment_of({}), "zantrove path resolution failed: HOME is not set."},
         }) {
        // Resolving a bad HOME does not fail here; the error surfaces when the entry's path is
        // needed.
        Autostart autostart(Paths::resolve(environment), "dev.zantrove.desktop", "Zantrove", "/usr/bin/app",
                            {"--hidden"});
        // enable() wraps the cause in its own message, while is_enabled() passes the cause on as
        // it is.
        EXPECT_EQ(testing::failure_of([&] { autostart.enable(); }),
                  "Could not write the start-at-login entry.: " + message);
        EXPECT_EQ(testing::failure_of([&] { (void)autostart.is_enabled(); }), message);
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    fs::current_path(previous);
}

TEST(Autostart, ReportsAFolderThatCannotBeWritten) {
    TempDir dir;
    // A plain file in the folder's place makes the write fail even for root, which a read-only
    // folder would not.
    testing::write_file(dir / "autostart", "a file where the folder should be");
    Autostart autostart(with_config(dir.path()), "dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
    try {
        autostart.enable();
        FAIL() << "enable succeeded";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), "Could not write the start-at-login entry.");
        EXPECT_NE(find_io_error(std::current_exception()), nullptr) << render_chain(error);
    }
}

}  // namespace
}  // namespace zantrove::framework
