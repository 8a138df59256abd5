/*
 * Runs the log commands of the page and the tray as coroutines, moving each step to the thread it
 * needs: window and dialog work to the main thread, file writing to the blocking pool. The command
 * and the tray item share one export routine and differ in how they end: the command passes a
 * failure on to its caller, while the tray task logs it.
 */
#include "desktop/src/logs.hpp"

#include <utility>

#include "apps/service/src/diagnostics/client_log.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/dashboard.hpp"
#include "desktop/src/tray.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/text.hpp"
#include "packages/client-log/src/log_export.hpp"

namespace zantrove::desktop {

namespace {

// Sets TrayState::dialog_open for its lifetime, which ends however the export ends (a dropped task included).
class DialogOpen {
public:
    explicit DialogOpen(TrayState& tray) : tray_(tray) { tray_.dialog_open = true; }
    ~DialogOpen() { tray_.dialog_open = false; }
    DialogOpen(const DialogOpen&) = delete;
    DialogOpen& operator=(const DialogOpen&) = delete;

private:
    TrayState& tray_;
};

std::optional<std::filesystem::path> ask_destination(framework::App& app) {
    const std::vector<framework::FileFilter> filters = {{"Zip archive", {"zip"}}};
    return app.dialogs().save_file(app.window("main"), "Export logs", default_export_file_name(), filters);
}

}  // namespace

boost::asio::awaitable<Answer> client_log_command(ClientLogArguments args) {
    auto write = [record = std::move(args.record)] { client_log(record); };
    co_await spawn_blocking(std::move(write));
    co_return nullptr;
}

// The flag is raised before the dashboard is requested and falls when the coroutine frame goes,
// whether by return, cancellation or exception.
boost::asio::awaitable<std::optional<std::filesystem::path>> export_logs_with_dialog(framework::App& app) {
    const DialogOpen dialog_open(app.state<TrayState>());
    auto show = [&app] { request_dashboard(app); };
    co_await on_main(std::move(show));
    auto ask = [&app] { return ask_destination(app); };
    std::optional<std::filesystem::path> chosen = co_await on_main(std::move(ask));
    if (!chosen) co_return std::nullopt;
    // The lambda takes its own copy of the path, because chosen is still returned after the write.
    auto write = [destination = *chosen] { export_log_files(destination); };
    co_await spawn_blocking(std::move(write));
    co_return chosen;
}

boost::asio::awaitable<Answer> export_logs(NoArguments, framework::App& app) {
    const std::optional<std::filesystem::path> saved = co_await export_logs_with_dialog(app);
    if (!saved) co_return nullptr;
    co_return Answer(to_utf8_text(saved->native()));
}

boost::asio::awaitable<void> export_logs_from_tray(framework::App& app) {
    // Nothing leaves this coroutine as an exception; the path is dropped, so a cancelled dialog
    // ends silently.
    try {
        co_await export_logs_with_dialog(app);
    } catch (...) {
        log::warn(kTrayTarget, "Could not export logs from the tray.", {{"error", std::current_exception()}});
    }
}

}  // namespace zantrove::desktop
