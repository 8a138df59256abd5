#pragma once

// Our client of a Convex deployment over its WebSocket sync protocol.
//
//   auto client = co_await ConvexClient::open(runtime.executor(), "https://happy-otter-123.convex.cloud");
//   client.set_token_provider([session](bool force_refresh) -> asio::awaitable<std::optional<std::string>> {...});
//   FunctionResult me = co_await client.query("users:me", {});
//   ConvexClient other = client;                 // a clone: both share the one connection
//
// - One WebSocket connection (TLS; plain ws only to a loopback host in builds with development overrides) serves
//   every clone of a client and closes when the last clone is dropped. Calls still waiting then fail.
// - The connection is re-established on its own after a failure, a protocol error, an AuthError or a FatalError,
//   after a back-off (from 100 ms, doubling up to 15 s, with full jitter), timed by the options' Clock. The
//   back-off starts over only after a healthy connection: one on which a call completed, or that stayed open 10 s.
//   Each failure is logged on `zantrove::net`.
// - Across reconnects: queries still waiting are added again; mutations not yet answered are sent again (the
//   server applies one request id of a session once); a mutation answered but whose effects were not yet visible
//   completes with the new connection's state. An action is sent again only if it was never written to a socket;
//   one that was fails at once with ConvexConnectionLost. A call otherwise waits until it completes, its client is
//   dropped, or its caller gives up (cancellation).
// - The token provider is called with force_refresh false when it is set and on every new connection, and with
//   true only on the first one after the server refused a token (AuthError); its token is sent as the connection's
//   authentication before any call made after it. A provider that fails or gives no token leaves that
//   authentication out.
// - A query yields the function's current result once; a mutation completes when its effects are visible (the
//   server's state has reached its timestamp); an action when the server answers.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "apps/service/src/convex/call_kind.hpp"
#include "apps/service/src/convex/value.hpp"
#include "packages/base/src/clock.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

// What a function call answered: a value, a function error (a message), or an application error (a message and
// the data the function attached, which may be null).
struct FunctionResult {
    enum class Kind : std::uint8_t { value, error_message, application_error };

    Kind kind = Kind::value;
    ConvexValue value;    // for value
    std::string message;  // for error_message and application_error
    ConvexValue data;     // for application_error

    static FunctionResult ok(ConvexValue value);
    static FunctionResult error(std::string message);
    static FunctionResult application_error(std::string message, ConvexValue data);

    friend bool operator==(const FunctionResult&, const FunctionResult&) = default;
};

// An action whose connection was lost after it had been written: it may or may not have run, and it is not sent
// again (the server does not guard actions against a second run). Trying again is the caller's choice.
class ConvexConnectionLost : public Error {
public:
    using Error::Error;
};

// Called with force_refresh; gives an access token, none (no authentication), or fails.
using TokenProvider = std::function<boost::asio::awaitable<std::optional<std::string>>(bool force_refresh)>;

struct ConvexClientOptions {
    // The value of the "Convex-Client" header, "<name>-<version>"; empty sends no such header.
    std::string client_id;
    // Extra trusted certificates (PEM) on top of the system store.
    std::optional<std::filesystem::path> extra_ca_file;
    // Limit for one connection attempt (connect, TLS, upgrade).
    std::chrono::milliseconds connect_timeout{30'000};
    // A connection that receives nothing for this long is replaced (the server pings every few seconds).
    std::chrono::milliseconds inactivity_timeout{30'000};
    std::chrono::milliseconds initial_backoff{100};
    std::chrono::milliseconds max_backoff{15'000};
    // Times the pauses between connections.
    std::shared_ptr<const Clock> clock = system_clock();
    // Picks a pause from the back-off's current ceiling; empty: uniformly at random between zero and the ceiling.
    std::function<std::chrono::milliseconds(std::chrono::milliseconds ceiling)> pick_pause;
};

class ConvexClient {
public:
    // Connects to the deployment at `deployment_url` (its web address, https) and returns once the WebSocket
    // connection stands. The connection runs on `executor` (an io_context's executor, not a strand of someone
    // else's task). Fails with an Error on a bad address or when the first connection fails. Cancelling the
    // wait abandons the connection.
    static boost::asio::awaitable<ConvexClient> open(boost::asio::any_io_executor executor, std::string deployment_url,
                                                     ConvexClientOptions options = {});

    // Returns at once; replaces any previous provider (see above).
    void set_token_provider(TokenProvider provider) const;

    // Each fails with an Error for a malformed function name ("module:function") or when the client is closed; a
    // function's own failure is a FunctionResult, not an exception. Cancelling the wait abandons the call: the wait
    // ends with boost::system::system_error(operation_aborted), or, when the connection failed while the call
    // waited and has not been healthy since, with an AbandonedError whose cause is the last failure (so a time
    // limit says why).
    boost::asio::awaitable<FunctionResult> call(ConvexCallKind kind, std::string name, ConvexArgs args) const;
    boost::asio::awaitable<FunctionResult> query(std::string name, ConvexArgs args) const;
    boost::asio::awaitable<FunctionResult> mutation(std::string name, ConvexArgs args) const;
    boost::asio::awaitable<FunctionResult> action(std::string name, ConvexArgs args) const;

    // An empty client with no connection (its calls fail); open() makes real ones.
    ConvexClient() = default;
    explicit operator bool() const { return handle_ != nullptr; }

    // Copies are clones sharing the connection; the last one dropped closes it.
    ConvexClient(const ConvexClient&) = default;
    ConvexClient& operator=(const ConvexClient&) = default;
    ConvexClient(ConvexClient&&) = default;
    ConvexClient& operator=(ConvexClient&&) = default;
    ~ConvexClient() = default;

private:
    // Owned by the clones; the last one dropped closes the connection.
    struct Handle;

    explicit ConvexClient(std::shared_ptr<Handle> handle);
    std::shared_ptr<Handle> handle_;
};

// The WebSocket address of a deployment: "https://x.convex.cloud/" gives "wss://x.convex.cloud/api/sync". Refuses
// (Error) an address that is not https, except http to a loopback host in builds with development overrides.
std::string convex_sync_url(std::string_view deployment_url);

}  // namespace zantrove
