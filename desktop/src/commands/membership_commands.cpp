/*
 * Runs account commands through DesktopState::with_account, which takes a callable that expects a
 * ConvexClient. A body moves its arguments into that callable, which then owns them, and awaits
 * the outcome before it answers null.
 */
#include "desktop/src/commands/membership_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "apps/service/src/account/operations.hpp"
#include "apps/service/src/auth/session_workspace.hpp"
#include "packages/platform/src/browser.hpp"

namespace zantrove::desktop {

namespace asio = boost::asio;

asio::awaitable<Answer> open_billing(OpenBillingArguments args, DesktopState& state) {
    std::optional<std::string> workspace_id;
    // A missing id skips the validation and stays empty; a given one is validated before
    // with_account is called.
    if (args.workspace_id) workspace_id = validate_workspace_id(*args.workspace_id);
    auto portal = [id = std::move(workspace_id)](const ConvexClient& client) {
        return convex_billing_portal_url(client, id);
    };
    const std::string address = co_await state.with_account(std::move(portal));
    // Reached only once the address has arrived, so a failed request opens no browser.
    open_in_browser(address);
    co_return nullptr;
}

asio::awaitable<Answer> set_workspace_members(SetWorkspaceMembersArguments args, DesktopState& state) {
    auto set = [id = std::move(args.workspace_id), users = std::move(args.user_ids)](const ConvexClient& client) {
        return convex_set_workspace_members(client, id, users);
    };
    co_await state.with_account(std::move(set));
    co_return nullptr;
}

asio::awaitable<Answer> refresh_memberships(NoArguments, DesktopState& state) {
    auto ensure = [](const ConvexClient& client) { return ensure_me(client); };
    // The result of ensure_me is dropped; the page learns only that the call succeeded.
    co_await state.with_account(std::move(ensure));
    co_return nullptr;
}

}  // namespace zantrove::desktop
