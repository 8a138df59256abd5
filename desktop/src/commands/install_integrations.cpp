/*
 * Installs the chosen integrations for the user and then passes the same policy to a running
 * daemon. The request is used twice: as a SetupRequest for the work on the blocking pool, then as
 * a ResponsePolicy sent over the local API. The order matters: when the setup throws, the daemon
 * is not told of the new policy.
 */
#include "desktop/src/commands/install_integrations.hpp"

#include <exception>
#include <utility>

#include "apps/service/src/local_api/client.hpp"
#include "apps/service/src/local_api/protocol.hpp"
#include "apps/service/src/setup/integration_setup.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove::desktop {

namespace {

// Only the four booleans come from the page; the user scope and the absent project folder are
// fixed here.
setup::SetupRequest setup_request(const IntegrationRequest& request) {
    setup::SetupRequest setup;
    setup.project_dir = std::nullopt;
    setup.scope = setup::IntegrationScope::user;
    setup.read_only = request.policy.read_only;
    setup.network_access = request.policy.network_access;
    setup.install_mcp = request.integrations.install_mcp;
    setup.install_skills = request.integrations.install_skills;
    return setup;
}

// Tells a running daemon the new policy; no daemon running is not a failure.
boost::asio::awaitable<void> apply_policy(Paths paths, ResponsePolicy policy) {
    LocalRequest request{LocalRequest::ApplyPolicy{policy}};
    // Declared outside the try so that the failure can be examined after the handler and kept as
    // the cause of the new error.
    std::exception_ptr failure;
    try {
        auto pushing = local_request_with_timeout(pipe_name(paths), std::move(request));
        co_await std::move(pushing);
        // Success leaves here, so everything after the try block deals with a failure.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (is_daemon_unreachable(failure)) co_return;
    throw Error(std::string(kPolicyNotAcknowledged), failure);
}

}  // namespace

boost::asio::awaitable<Answer> install_integrations(InstallIntegrationsArguments args, const CommandContext& context) {
    const IntegrationRequest& request = args.request;
    // The lambda holds its own copies of the converted request and the paths, so the blocking task
    // does not refer to this coroutine's arguments.
    auto setup = [request = setup_request(request), paths = context.paths] {
        return setup::setup_integrations(request, paths);
    };
    setup::IntegrationResult result = co_await spawn_blocking(std::move(setup));

    const ResponsePolicy policy{request.policy.read_only, request.policy.network_access};
    co_await apply_policy(context.paths, policy);
    co_return setup::integration_result_json(result);
}

}  // namespace zantrove::desktop
