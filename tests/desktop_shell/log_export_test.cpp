// The log export as the page and the tray menu start it: the dashboard comes up, the save dialog asks, a cancelled
// dialog writes nothing, and a chosen destination receives the archive.
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "desktop/src/commands/dispatcher.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/tray.hpp"
#include "desktop/src/tray_images.hpp"
#include "desktop/src/tray_menu.hpp"
#include "packages/client-log/src/lib.hpp"
#include "packages/platform/src/executable.hpp"
#include "packages/platform/src/process.hpp"
#include "tests/desktop/command_calls.hpp"
#include "tests/desktop_shell/shell_app.hpp"
#include "tests/support/child_mode.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the log export by three routes: as a command call, as a tray menu event, and in a child
// process with a log of its own. The fixture's process never opens a log, so choosing a
// destination there leads to an error, and only the child gets as far as a written archive. A
// callback of the fake dialog notes the window and the busy-dialog flag while the dialog is up,
// because that moment has passed once the call returns. Both app setups place the tray icon at the
// rectangle below.
const framework::Rect kIcon{{1240, 2}, {24, 28}};

class LogExportCommand : public ::testing::Test {
protected:
    // The app starts with its window hidden, so a visible dashboard during the dialog is the
    // export's doing. Timings of one millisecond keep the tray's timed steps from slowing the
    // tests.
    LogExportCommand() : app_(std::vector<std::string>{"--hidden"}) {
        framework::Image still{2, 2, std::vector<std::uint8_t>(16, 0x80)};
        app_.manage(
            std::make_shared<TrayState>(still, app_.tray().menu(), tray_animation_images(), TrayTimings{1ms, 1ms}));
        app_.tray().set_rect(kIcon);
        // While the dialog is up: is the dashboard shown, and does losing focus leave it so?
        app_.fake_dialogs().while_open = [this] {
            // The two members start out false, so a dialog that never opens also fails the checks
            // on them.
            dashboard_shown_ = app_.main_window().is_visible();
            dialog_open_ = app_.state<TrayState>().dialog_open.load();
        };
    }

    // The answer is read from the pending call, not from what the handler returns, and the call
    // object has to live until then.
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
    // Declared after `log_` and `dir_`, so the app is torn down before the capture and the folder
    // it may still use.
    testing::ShellApp app_;
    std::shared_ptr<const CommandContext> context_ = std::make_shared<const CommandContext>();
    bool dashboard_shown_ = false;
    bool dialog_open_ = false;
};

TEST_F(LogExportCommand, ACancelledDialogAnswersNullAndWritesNothing) {
    // No answer has been set on the fake dialog, which makes it behave as cancelled.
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
    // The flag was up during the dialog and must be down again by the time the caller has its
    // answer.
    EXPECT_FALSE(app_.state<TrayState>().dialog_open);
    EXPECT_TRUE(log_.events_with_message("Logs exported.").empty());
}

TEST_F(LogExportCommand, AFailedExportIsTheCommandsError) {
    app_.fake_dialogs().answer = dir_ / "logs.zip";
    const testing::Reply reply = call_export();
    EXPECT_TRUE(reply.rejected);
    // This program never sets up its log.
    EXPECT_EQ(reply.text, R"({"operation":"export_logs","message":"The log is not open.","retryable":false})");
    // The dialog did return this path, so the failure must not leave an empty or partial file
    // there.
    EXPECT_FALSE(fs::exists(dir_ / "logs.zip"));
    // A failed export has to lower the flag too, just like a cancelled one.
    EXPECT_FALSE(app_.state<TrayState>().dialog_open);
}

TEST_F(LogExportCommand, TheTrayItemWarnsOnlyOnAFailureUnderATraceOfItsOwn) {
    // A function and not a stored list, because the records come from a task in the background and
    // each poll has to look again.
    const auto tray_warnings = [this] { return log_.events_with_message("Could not export logs from the tray."); };
    app_.post_to_main([this] { on_tray_menu_event(app_, "export-logs"); });
    // Cancelled: the task ends once the dialog has answered and the flag is down, without a warning.
    EXPECT_TRUE(eventually(
        [this] { return app_.fake_dialogs().save_requests().size() == 1 && !app_.state<TrayState>().dialog_open; }));

    // Set only after the first task has ended; set earlier, it could turn the cancelled export
    // into a failing one.
    app_.fake_dialogs().answer = dir_ / "logs.zip";
    app_.post_to_main([this] { on_tray_menu_event(app_, "export-logs"); });
    ASSERT_TRUE(eventually([&] { return !tray_warnings().empty(); }));
    const auto warnings = tray_warnings();
    // Exactly one warning after two runs means that the cancelled one added none.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(warnings[0].target, kTrayTarget);
    EXPECT_EQ(warnings[0].text("error"), "The log is not open.");
    // The next line dereferences the trace, so a record without one ends the test here.
    ASSERT_TRUE(warnings[0].trace.has_value());
    EXPECT_EQ(warnings[0].trace->size(), 32u);
    // The failing run asked for a destination as well, so its error came from the export and not
    // from a dialog that never opened.
    EXPECT_EQ(app_.fake_dialogs().save_requests().size(), 2u);
}

// The export in a program whose log is set up (once per process, so a program of its own): reads its folder from
// its input, exports into it and writes the proposed name and the command's answer, one per line.
int export_with_a_log() {
    std::string line;
    std::getline(std::cin, line);
    const fs::path folder(line);
    LogConfig config;
    config.log_folder = folder / "logs";
    config.app_name = "zantrove";
    config.version = "0.0.0";
    config.source_name = "main";
    config.log_file_name = "desktop.jsonl";
    config.export_list = {"desktop.jsonl", "daemon.jsonl", "mcp.jsonl", "cli.jsonl", "daemon.stderr.log"};
    // The log is opened before the export starts; without it the command would answer that the log
    // is not open, as in the tests above.
    init_client_log(std::move(config));

    testing::ShellApp app(std::vector<std::string>{"--hidden"});
    framework::Image still{2, 2, std::vector<std::uint8_t>(16, 0x80)};
    app.manage(std::make_shared<TrayState>(still, app.tray().menu(), tray_animation_images(), TrayTimings{1ms, 1ms}));
    app.tray().set_rect(kIcon);
    app.fake_dialogs().answer = folder / "chosen.zip";
    testing::PendingCall call("export_logs", "{}");
    invoke_handler(app, call.invocation(), std::make_shared<const CommandContext>());
    const testing::Reply reply = call.reply();
    // The name comes first and the answer second, in the order the parent splits them. If no
    // dialog was asked for, `at(0)` throws and the child ends with a failure that the parent
    // notices.
    std::cout << app.fake_dialogs().save_requests().at(0).file_name << "\n" << reply.text << std::endl;
    return 0;
}
// The variable exists for its initializer, which registers the mode before `main` runs. The name
// must match the one the test below passes to its child.
[[maybe_unused]] const bool kExportMode = testing::register_child_mode("export-with-a-log", export_with_a_log);

TEST(LogExportWithALog, TheChosenPathReceivesTheArchiveAndTheLogSaysSo) {
    testing::TempDir dir;
    SpawnOptions options;
    // The child is this same test program, started again with an argument that selects the
    // registered mode.
    options.program = running_executable();
    options.args = {testing::child_mode_argument("export-with-a-log")};
    options.in = Stdio::pipe();
    options.out = Stdio::pipe();
    Child child = spawn_process(options);
    // The newline ends the child's `getline`. The pipe stays open on this side, so the child could
    // not rely on an end of input.
    const std::string folder_line = dir.path().string() + "\n";
    ASSERT_EQ(::write(child.stdin_pipe.get(), folder_line.data(), folder_line.size()),
              static_cast<ssize_t>(folder_line.size()));
    std::string said;
    char buffer[512];
    // Reads until the child closes its output or an error occurs, and only then waits for it;
    // waiting first could hang both sides if the pipe filled up.
    for (ssize_t count; (count = ::read(child.stdout_pipe.get(), buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(count));
    ASSERT_TRUE(child.wait().success()) << said;

    const std::string proposed = said.substr(0, said.find('\n'));
    EXPECT_TRUE(proposed.starts_with("zantrove-logs-") && proposed.ends_with("Z.zip")) << proposed;
    // The answer is the chosen path as a JSON string, so it is expected in quotes, followed by the
    // line's newline.
    EXPECT_EQ(said.substr(said.find('\n') + 1), "\"" + (dir / "chosen.zip").string() + "\"\n");
    // These four bytes begin a zip entry's header, so the file is an archive with content; an
    // empty zip starts differently.
    EXPECT_TRUE(testing::read_file(dir / "chosen.zip").starts_with("PK\x03\x04"));
    const std::string own = testing::read_file(dir / "logs/desktop.jsonl");
    EXPECT_NE(own.find("\"msg\":\"Logs exported.\""), std::string::npos) << own;
    // Five names are on the export list, but the record counts one file: names without a file in
    // the fresh folder are not counted.
    EXPECT_NE(own.find("\"count\":1}"), std::string::npos) << own;
}

}  // namespace
}  // namespace zantrove::desktop
