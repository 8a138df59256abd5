/*
 * Checks which built-in operations a page may call. PagePermissions answers from the operation's
 * exact name, the window's label and whether the page is local, and all three must fit. Names of
 * the form "plugin:NAME|OPERATION" are built-in; the application's own commands are not and fall
 * outside this table.
 */
#include "desktop/framework/permissions.hpp"

#include <gtest/gtest.h>

namespace zantrove::framework {
namespace {

TEST(PagePermissions, OpensTheDefaultSetsToWindowMainOnly) {
    const auto table = PagePermissions::for_application();
    // Pins the size of the table, so an operation added to the default sets shows up here even
    // when no case below names it.
    EXPECT_EQ(table.allowed_count(), 92u);

    // `local` is false for a page of another origin.
    struct Case {
        std::string operation;
        std::string window;
        bool local;
        bool allowed;
    };
    // The first four are the allowed ones. Each refused case after them departs from such a call
    // in one respect, such as the operation, its spelling, the window or the origin, so a failure
    // points to the check that is missing.
    const std::vector<Case> cases = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:window|title", "main", true, true},
        {"plugin:tray|set_tooltip", "main", true, true},
        // Not in any default set.
        {"plugin:dialog|message", "main", true, false},
        {"plugin:window|set_size", "main", true, false},
        {"plugin:window|show", "main", true, false},
        {"plugin:autostart|enable", "main", true, false},
        {"plugin:notification|notify", "main", true, false},
        {"plugin:updater|check", "main", true, false},
        // Exact names only.
        {"plugin:event|Listen", "main", true, false},
        {"plugin:event|listen ", "main", true, false},
        {"event|listen", "main", true, false},
        // Any other window, or a page of another origin, gets nothing.
        {"plugin:event|listen", "other", true, false},
        {"plugin:event|listen", "Main", true, false},
        {"plugin:event|listen", "main", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table.allows(c.operation, c.window, c.local), c.allowed) << c.operation << " " << c.window;
    }
}

TEST(PagePermissions, RefusalTextNamesTheOperation) {
    EXPECT_EQ(PagePermissions::refusal_text("plugin:dialog|message"),
              "Command plugin:dialog|message not allowed by ACL");
}

// The prefix decides, so the bare word "plugin" and an empty name are not built-in either.
TEST(PagePermissions, DesktopCommandsAreNotBuiltInOperations) {
    EXPECT_TRUE(PagePermissions::is_builtin_operation("plugin:event|listen"));
    for (std::string name : {"desktop_snapshot", "sign_in_poll", "client_log", "plugin", ""}) {
        EXPECT_FALSE(PagePermissions::is_builtin_operation(name)) << name;
    }
}

}  // namespace
}  // namespace zantrove::framework
