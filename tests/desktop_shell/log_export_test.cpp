// The log export as the page and the tray menu start it: the dashboard comes up, the save dialog asks, and a
// cancelled dialog writes nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/tray_images.hpp"
#include "desktop/src/tray_menu.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/desktop_shell/shell_app.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const framework::Rect kIcon{{1240, 2}, {24, 28}};

class LogExportCommand : public ::testing::Test {
protected:
    LogExportCommand() : app_(std::vector<std::string>{"--hidden"}) {
        framework::Image still{2, 2, std::vector<std::uint8_t>(16, 0x80)};
        app_.manage(
            std::make_shared<TrayState>(still, app_.tray().menu(), tray_animation_images(), TrayTimings{1ms, 1ms}));
        app_.tray().set_rect(kIcon);
        // While the dialog is up: is the dashboard shown, and does losing focus leave it so?
        app_.fake_dialogs().while_open = [this] {
            dashboard_shown_ = app_.main_window().is_visible();
            dialog_open_ = app_.state<TrayState>().dialog_open.load();
        };
    }

    testing::Reply call_export() {
        testing::PendingCall call("export_logs", "{}");
        EXPECT_TRUE(invoke_handler(app_, call.invocation(), context_));
        return call.reply();
    }

    // Waits (at most 10 s) for the condition.
    static bool eventually(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return condition();
    }

    testing::LogCapture log_;
    testing::TempDir dir_;
    testing::ShellApp app_;
    std::shared_ptr<const CommandContext> context_ = std::make_shared<const CommandContext>();
    bool dashboard_shown_ = false;
    bool dialog_open_ = false;
};

TEST_F(LogExportCommand, ACancelledDialogAnswersNullAndWritesNothing) {
    const testing::Reply reply = call_export();
    EXPECT_FALSE(reply.rejected) << reply.text;
    EXPECT_EQ(reply.text, "null");

    const auto requests = app_.fake_dialogs().save_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].owner, &app_.main_window());
    EXPECT_EQ(requests[0].title, "Export logs");
    // No logging set up in this program: the name of an unnamed application's single log.
    EXPECT_TRUE(requests[0].file_name.starts_with("app-logs-")) << requests[0].file_name;
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Zip archive");
    EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"zip"});

    EXPECT_TRUE(dashboard_shown_);
    EXPECT_TRUE(dialog_open_);
    EXPECT_FALSE(app_.state<TrayState>().dialog_open);
    EXPECT_TRUE(log_.events_with_message("Logs exported.").empty());
}

TEST_F(LogExportCommand, AFailedExportIsTheCommandsError) {
    app_.fake_dialogs().answer = dir_ / "logs.zip";
    const testing::Reply reply = call_export();
    EXPECT_TRUE(reply.rejected);
    // This program never sets up its log.
    EXPECT_EQ(reply.text, R"({"operation":"export_logs","message":"The log is not open.","retryable":false})");
    EXPECT_FALSE(fs::exists(dir_ / "logs.zip"));
    EXPECT_FALSE(app_.state<TrayState>().dialog_open);
}

TEST_F(LogExportCommand, TheTrayItemWarnsOnlyOnAFailureUnderATraceOfItsOwn) {
    const auto tray_warnings = [this] { return log_.events_with_message("Could not export logs from the tray."); };
    app_.post_to_main([this] { on_tray_menu_event(app_, "export-logs"); });
    // Cancelled: the task ends once the dialog has answered and the flag is down, without a warning.
    EXPECT_TRUE(eventually(
        [this] { return app_.fake_dialogs().save_requests().size() == 1 && !app_.state<TrayState>().dialog_open; }));

    app_.fake_dialogs().answer = dir_ / "logs.zip";
    app_.post_to_main([this] { on_tray_menu_event(app_, "export-logs"); });
    ASSERT_TRUE(eventually([&] { return !tray_warnings().empty(); }));
    const auto warnings = tray_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, kTrayTarget);
    EXPECT_EQ(warnings[0].text("error"), "The log is not open.");
    ASSERT_TRUE(warnings[0].trace.has_value());
    EXPECT_EQ(warnings[0].trace->size(), 32u);
    EXPECT_EQ(app_.fake_dialogs().save_requests().size(), 2u);
}

}  // namespace
}  // namespace zantrove::desktop
