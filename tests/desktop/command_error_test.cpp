/*
 * Pins both outputs of building a CommandError: the rejection object the caller receives and the
 * warning written to the log. One text serves both, made from a failure with its causes or from a
 * ready string. The warning is written during construction, so each test installs its log capture
 * before it builds the error. Filtering the warning out must leave the rejection unchanged.
 */
#include "desktop/src/commands/command_error.hpp"

#include <cerrno>
#include <exception>
#include <string>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "tests/support/log_capture.hpp"

namespace zantrove::desktop {
namespace {

// Nests from the inside out: the root is wrapped by the middle error and that by the outer one, so
// the message reads outer, middle, root.
std::exception_ptr chain(std::string outer, std::string middle, std::string root) {
    return std::make_exception_ptr(Error(
        std::move(outer), std::make_exception_ptr(Error(std::move(middle), std::make_exception_ptr(Error(root))))));
}

TEST(CommandError, TheMessageIsTheWholeChainOnOneLine) {
    struct Case {
        std::exception_ptr failure;
        std::string message;
    };
    // Parts are joined with a colon and a space and keep their own full stops, which gives the `.:
    // ` in the first expected text. A failure without a cause stands alone with no separator.
    for (const Case& c : {
             Case{chain("Failed to lock zantrove session metadata.", "Failed to open zantrove lock /s/session.lock.",
                        "Permission denied (os error 13)"),
                  "Failed to lock zantrove session metadata.: Failed to open zantrove lock /s/session.lock.: "
                  "Permission denied (os error 13)"},
             Case{std::make_exception_ptr(Error("The zantrove request timed out.")), "The zantrove request timed out."},
             Case{std::make_exception_ptr(IoError::from_errno(ENOENT)), "No such file or directory (os error 2)"},
         }) {
        testing::LogCapture capture;
        const CommandError error("select_workspace", c.failure);
        EXPECT_EQ(error.operation, "select_workspace");
        EXPECT_EQ(error.message, c.message);
        EXPECT_FALSE(error.retryable);
    }
}

TEST(CommandError, BuildingOneWarnsWithTheOperationAndTheSameText) {
    testing::LogCapture capture;
    const CommandError error("quit_after_uninstall", std::string("No completed uninstall report is available."));
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "zantrove_desktop_lib::state");
    EXPECT_EQ(events[0].message, "A dashboard command failed.");
    // Compared as a vector, so the order of the fields counts as well as their names.
    EXPECT_EQ(events[0].field_names(), (std::vector<std::string>{"operation", "error"}));
    EXPECT_EQ(events[0].text("operation"), "quit_after_uninstall");
    EXPECT_EQ(events[0].text("error"), error.message);
    EXPECT_EQ(error.to_json().dump(),
              R"({"operation":"quit_after_uninstall","message":"No completed uninstall report is available.",)"
              R"("retryable":false})");
}

TEST(CommandError, WithWarningsOffNothingIsWrittenAndTheRejectionIsTheSame) {
    // The filter returns true for what is kept, so this one drops the error's own warning and
    // leaves other targets alone.
    testing::LogCapture capture([](log::Level level, std::string_view target) {
        return !(level <= log::Level::Warn && target == "zantrove_desktop_lib::state");
    });
    CommandError error("sign_in_poll", chain("Outer.", "Middle.", "root"));
    // Set after construction, which leaves it false; to_json() reads the field at the time of the
    // call, so the later value is the one written.
    error.retryable = true;
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(error.to_json().dump(),
              R"({"operation":"sign_in_poll","message":"Outer.: Middle.: root","retryable":true})");
}

}  // namespace
}  // namespace zantrove::desktop
