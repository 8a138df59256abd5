#include "desktop/framework/autostart.hpp"

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::framework {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(Autostart, EnableQueryDisable) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    Autostart autostart("dev.zantrove.desktop", "Zantrove", "/opt/zantrove/zantrove-desktop", {"--hidden"});
    const auto entry = dir / "config/autostart/dev.zantrove.desktop.desktop";
    EXPECT_EQ(autostart.entry_path(), entry);

    EXPECT_FALSE(autostart.is_enabled());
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
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/a b/zantrove-desktop", "Exec=\"/home/a b/zantrove-desktop\" --hidden"},
        {"/home/a\"b/app", "Exec=\"/home/a\\\\\"b/app\" --hidden"},
        {"/home/$HOME/app", "Exec=\"/home/\\\\$HOME/app\" --hidden"},
        {"/home/100%/app", "Exec=/home/100%%/app --hidden"},
    };
    for (const auto& [executable, line] : cases) {
        Autostart autostart("dev.zantrove.desktop", "Zantrove", executable, {"--hidden"});
        EXPECT_NE(autostart.entry_text().find("\n" + line + "\n"), std::string::npos) << autostart.entry_text();
    }
    Autostart newline("dev.zantrove.desktop", "Zantrove", "/tmp/a\nExec=evil", {"--hidden"});
    EXPECT_THROW(newline.entry_text(), Error);
    EXPECT_THROW(newline.enable(), Error);
    EXPECT_FALSE(newline.is_enabled());
}

TEST(Autostart, UsesHomeWhenTheConfigFolderIsUnsetOrRelative) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    Autostart autostart("dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
    const auto expected = dir / ".config/autostart/dev.zantrove.desktop.desktop";
    {
        ScopedEnv config("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(autostart.entry_path(), expected);
    }
    {
        ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(autostart.entry_path(), expected);
    }
}

TEST(Autostart, ReportsAFolderThatCannotBeWritten) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    testing::write_file(dir / "autostart", "a file where the folder should be");
    Autostart autostart("dev.zantrove.desktop", "Zantrove", "/usr/bin/app", {"--hidden"});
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
