#include "desktop/src/logs.hpp"

#include "apps/service/src/diagnostics/client_log.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove::desktop {

boost::asio::awaitable<Answer> client_log_command(ClientLogArguments args) {
    auto write = [record = std::move(args.record)] { client_log(record); };
    co_await spawn_blocking(std::move(write));
    co_return nullptr;
}

}  // namespace zantrove::desktop
