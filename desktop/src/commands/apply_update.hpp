#pragma once

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/src/commands/command.hpp"

namespace zantrove::desktop {

// apply_update: installs the release that the update watch downloaded and restarts the application, so a
// successful call gets no answer. Fails as apply_downloaded_update does ("No downloaded update is ready to
// install.", ...).
boost::asio::awaitable<Answer> apply_update(NoArguments, framework::App& app);

}  // namespace zantrove::desktop
