#include "apps/service/src/net/resolve.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zantrove {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

std::mutex lookup_mutex;
testing_seams::HostLookup lookup_override;

Resolved system_lookup(const std::string& host, std::uint16_t port) {
    asio::io_context io;
    tcp::resolver resolver(io);
    Resolved resolved;
    resolved.endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, resolved.error);
    return resolved;
}

// What the lookup thread and the waiting coroutine share. The thread touches nothing else, so it may outlive the
// coroutine, its executor and the event loop that ran it.
struct Lookup {
    std::mutex mutex;
    std::optional<Resolved> result;
};

}  // namespace

namespace testing_seams {
void set_host_lookup(HostLookup lookup) {
    std::lock_guard lock(lookup_mutex);
    lookup_override = std::move(lookup);
}
}  // namespace testing_seams

asio::awaitable<Resolved> resolve_host(std::string host, std::uint16_t port) {
    boost::system::error_code not_numeric;
    const auto address = asio::ip::make_address(host, not_numeric);
    if (!not_numeric) {
        Resolved resolved;
        resolved.endpoints =
            tcp::resolver::results_type::create(tcp::endpoint(address, port), host, std::to_string(port));
        co_return resolved;
    }

    testing_seams::HostLookup lookup;
    {
        std::lock_guard lock(lookup_mutex);
        lookup = lookup_override;
    }
    if (!lookup) lookup = system_lookup;
    auto shared = std::make_shared<Lookup>();
    try {
        std::thread([shared, lookup = std::move(lookup), host, port] {
            Resolved resolved = lookup(host, port);
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(resolved);
        }).detach();
    } catch (const std::system_error& e) {
        Resolved failed;
        failed.error = e.code();
        co_return failed;
    }

    // Short sleeps at first, since most lookups end within milliseconds; a cancelled sleep ends the wait.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->result) co_return std::move(*shared->result);
        }
        timer.expires_after(pause);
        co_await timer.async_wait(asio::use_awaitable);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace zantrove
