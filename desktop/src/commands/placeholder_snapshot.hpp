#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"
#include "desktop/src/commands/command_arguments.hpp"
#include "desktop/src/commands/command_context.hpp"

namespace zantrove::desktop {

// `desktop_snapshot` until the dashboard snapshot exists: {"placeholder":true,"appVersion","mainWindowVisible"};
// the window's visibility is read on the main thread, as the real snapshot's window work will be. In test builds,
// while the hooks' failure file exists, it fails with the file's text.
boost::asio::awaitable<Answer> placeholder_snapshot(SnapshotArguments args, framework::App& app,
                                                    const CommandContext& context);

}  // namespace zantrove::desktop
