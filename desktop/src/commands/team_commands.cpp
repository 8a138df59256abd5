/*
 * Runs three backend calls through the shared account step and turns their results into answers.
 * Each call is a callable that owns its arguments, so nothing in it refers back to the command's
 * parameters.
 */
#include "desktop/src/commands/team_commands.hpp"

#include <string>
#include <utility>

#include "apps/service/src/account/operations.hpp"
#include "packages/platform/src/browser.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

asio::awaitable<Answer> create_team(CreateTeamArguments args, DesktopState& state) {
    auto create = [name = std::move(args.name), convert = args.convert_individual](const ConvexClient& client) {
        return convex_create_team(client, name, convert);
    };
    const std::string address = co_await state.with_account(std::move(create));
    // Null is answered once this returns; an exception from it fails the command although the
    // backend exchange has already succeeded.
    open_in_browser(address);
    co_return nullptr;
}

asio::awaitable<Answer> workspace_members(WorkspaceArguments args, DesktopState& state) {
    auto list = [id = std::move(args.workspace_id)](const ConvexClient& client) {
        return convex_workspace_members(client, id);
    };
    // The backend call's result becomes the answer without further reshaping here.
    co_return co_await state.with_account(std::move(list));
}

asio::awaitable<Answer> management_token(WorkspaceArguments args, DesktopState& state) {
    auto fetch = [id = std::move(args.workspace_id)](const ConvexClient& client) {
        return convex_management_token(client, id);
    };
    std::string token = co_await state.with_account(std::move(fetch));
    co_return Answer(std::move(token));
}

}  // namespace zantrove::desktop
