#pragma once

// Name resolution that a time limit can walk away from. The system's resolver cannot be interrupted and, with name
// servers that do not answer, takes as long as its own retries last; so each lookup runs on a thread of its own and
// the waiting coroutine only checks for its end between short sleeps, which per-operation cancellation (with_timeout,
// the || of a time limit) ends at once. An abandoned lookup runs on to its end and its result is dropped. Addresses
// written as numbers need no lookup.

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace zantrove {

struct Resolved {
    boost::system::error_code error;
    boost::asio::ip::tcp::resolver::results_type endpoints;
};

// Resolves the host for a TCP connection to the port. Never throws but for cancellation.
boost::asio::awaitable<Resolved> resolve_host(std::string host, std::uint16_t port);

namespace testing_seams {
// The blocking lookup that resolve_host runs on its thread; tests put in one that never answers. Null (the default)
// asks the system's resolver.
using HostLookup = std::function<Resolved(const std::string& host, std::uint16_t port)>;
void set_host_lookup(HostLookup lookup);
}  // namespace testing_seams

}  // namespace zantrove
