/*
 * Delegates to apply_downloaded_update; a failure there passes through, and a normal return
 * answers null.
 */
#include "desktop/src/commands/apply_update.hpp"

#include "desktop/src/update.hpp"

namespace zantrove::desktop {

boost::asio::awaitable<Answer> apply_update(NoArguments, framework::App& app) {
    co_await apply_downloaded_update(app);
    co_return nullptr;
}

}  // namespace zantrove::desktop
