#pragma once

#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"

namespace zantrove::desktop {

// `client_log`: writes the page's record into the desktop's log (on the blocking pool) and answers null for every
// record that binds; it never fails.
boost::asio::awaitable<Answer> client_log_command(ClientLogArguments args);

// The log export behind the command and the tray item: brings the dashboard up beneath the tray icon, asks for the
// destination with the save dialog "Export logs" (a "Zip archive" filter, the proposed default name) and writes the
// export there on the blocking pool. Answers the chosen path, or nothing when the dialog was cancelled (then
// nothing is written). TrayState::dialog_open is set while it runs, so losing focus leaves the dashboard up.
boost::asio::awaitable<std::optional<std::filesystem::path>> export_logs_with_dialog(framework::App& app);

// `export_logs`: the saved path as a JSON string, or null when the dialog was cancelled.
boost::asio::awaitable<Answer> export_logs(NoArguments, framework::App& app);

// The tray item's task: the same export; a failure is logged as "Could not export logs from the tray.".
boost::asio::awaitable<void> export_logs_from_tray(framework::App& app);

}  // namespace zantrove::desktop
