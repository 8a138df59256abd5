/*
 * Opens a Convex connection, hands function calls to it and waits for their answers.
 * ConvexClient::open checks the address, starts a ConvexConnection and waits on a PendingCall
 * until it stands. Each later call is checked in call_on, submitted with a PendingCall of its own
 * and awaited there. Clones share one Handle, whose destruction closes the connection.
 */
#include "apps/service/src/convex/client.hpp"

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "apps/service/src/convex/connection.hpp"
#include "apps/service/src/convex/pending_call.hpp"
#include "apps/service/src/net/http_url.hpp"
#include "apps/service/src/net/tls.hpp"
#include "apps/service/src/net/web_socket.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

// Module and function: printable ASCII without spaces, at most one colon with text on both sides.
void check_function_name(const std::string& name) {
    // Accepts the bytes 0x21 to 0x7E. The cast makes non-ASCII bytes 0x80 or more, so they fail
    // the upper bound.
    bool printable = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
    auto colon = name.find(':');
    // "users:me" passes (colon at 5, and 6 < 8), as does "list" without a colon; ":me", "users:"
    // and "a:b:c" do not.
    bool shaped = colon == std::string::npos ||
                  (colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string::npos);
    if (!printable || !shaped) {
        throw Error("Invalid Convex function name \"" + name + "\"; expected module:function.");
    }
}

struct CallRequest {
    ConvexCallKind kind;
    std::string name;
    ConvexArgs args;
};

// Holds the connection, not a handle: a waiting call does not keep the connection open once its client has been
// dropped.
asio::awaitable<FunctionResult> call_on(std::shared_ptr<ConvexConnection> connection,
                                        std::shared_ptr<CallRequest> request) {
    // An awaitable starts only when awaited, so this and the checks below reach the caller at its
    // co_await, before anything is submitted.
    if (!connection) throw Error("The Convex client is not open.");
    check_function_name(request->name);
    try {
        validate_convex_value(ConvexValue(request->args));
    } catch (...) {
        rethrow_with("Invalid arguments for Convex function " + request->name);
    }
    // The caller's own executor, which may differ from the one the connection runs on.
    auto waiter = co_await asio::this_coro::executor;
    auto pending = std::make_shared<PendingCall>(waiter);
    connection->submit(request->kind, std::move(request->name), std::move(request->args), pending);
    auto ec = co_await pending->wait();
    // An error here means that the wait was cut short, not that the function failed. The
    // connection is told to give up the call before the exception leaves.
    if (ec) {
        connection->abandon(pending);
        if (auto why = pending->connection_failure()) {
            throw AbandonedError("The Convex call was abandoned while its connection was failing.", why);
        }
        // The channel reports its own "cancelled"; callers see the usual operation_aborted.
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return pending->take();
}

}  // namespace

struct ConvexClient::Handle {
    explicit Handle(std::shared_ptr<ConvexConnection> connection) : connection(std::move(connection)) {}
    ~Handle() { connection->close(); }
    // A copy would close the shared connection when destroyed, while other clones still use it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    std::shared_ptr<ConvexConnection> connection;
};

// This and the two factories below leave the members their kind does not use at their defaults, so
// the defaulted comparison sees equal results as equal.
FunctionResult FunctionResult::ok(ConvexValue value) {
    FunctionResult result;
    result.kind = Kind::value;
    result.value = std::move(value);
    return result;
}

FunctionResult FunctionResult::error(std::string message) {
    FunctionResult result;
    result.kind = Kind::error_message;
    result.message = std::move(message);
    return result;
}

FunctionResult FunctionResult::application_error(std::string message, ConvexValue data) {
    FunctionResult result;
    result.kind = Kind::application_error;
    result.message = std::move(message);
    result.data = std::move(data);
    return result;
}

namespace {

// The deployment's sync endpoint as an HTTP URL ("https" standing for "wss").
HttpUrl sync_address(std::string_view deployment_url) {
    HttpUrl url = parse_http_url(deployment_url);
    if (!url.tls()) {
        // A remote host without TLS is refused in every build; the build setting matters only for
        // loopback.
        if (!is_loopback_host(url.host)) {
            throw Error("Refusing the Convex deployment address because it does not use HTTPS.");
        }
        if (!plain_http_to_loopback_allowed()) {
            throw Error("Refusing the Convex deployment address because this build allows only HTTPS.");
        }
    }
    // Drops the query and trailing slashes before the endpoint is added: "/a/?x=1" becomes
    // "/a/api/sync", and "/" becomes "/api/sync".
    std::string path = url.target.substr(0, url.target.find('?'));
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    url.target = path + "/api/sync";
    return url;
}

}  // namespace

std::string convex_sync_url(std::string_view deployment_url) {
    HttpUrl url = sync_address(deployment_url);
    return std::string(url.tls() ? "wss://" : "ws://") + url.authority() + url.target;
}

ConvexClient::ConvexClient(std::shared_ptr<Handle> handle) : handle_(std::move(handle)) {}

asio::awaitable<ConvexClient> ConvexClient::open(asio::any_io_executor executor, std::string deployment_url,
                                                 ConvexClientOptions options) {
    // Throws for a bad address before any connection object exists.
    HttpUrl parts = sync_address(deployment_url);
    auto endpoint = std::make_shared<WebSocketEndpoint>();
    endpoint->host = parts.host;
    endpoint->port = parts.port;
    endpoint->target = parts.target;
    endpoint->tls = parts.tls();

    auto socket_options = std::make_shared<WebSocketOptions>();
    // The options are read here and below before they are moved into the connection.
    if (!options.client_id.empty()) socket_options->headers.push_back({"Convex-Client", options.client_id});
    socket_options->connect_timeout = options.connect_timeout;
    socket_options->idle_timeout = options.inactivity_timeout;
    if (endpoint->tls) socket_options->tls = tls_context_for(options.extra_ca_file);

    auto connection = std::make_shared<ConvexConnection>(executor, std::move(endpoint), std::move(socket_options),
                                                         std::move(options));
    auto waiter = co_await asio::this_coro::executor;
    auto opened = std::make_shared<PendingCall>(waiter);
    // Created before the start, so that any exception from here on destroys the handle and closes
    // the connection.
    auto handle = std::make_shared<Handle>(connection);
    connection->start(opened);
    auto ec = co_await opened->wait();
    if (ec) throw boost::system::system_error(asio::error::operation_aborted);  // dropping the handle abandons it
    // The result has no use here; taking it raises the error if the first connection failed.
    opened->take();
    co_return ConvexClient(std::move(handle));
}

void ConvexClient::set_token_provider(TokenProvider provider) const {
    // On an empty client this does nothing, whereas a call on one fails.
    if (handle_) handle_->connection->set_token_provider(std::move(provider));
}

// Not a coroutine itself: the connection is picked when call() runs, so assigning another client
// to this object before the co_await does not redirect the call. An empty client passes null,
// which call_on reports.
asio::awaitable<FunctionResult> ConvexClient::call(ConvexCallKind kind, std::string name, ConvexArgs args) const {
    auto request = std::make_shared<CallRequest>(CallRequest{kind, std::move(name), std::move(args)});
    return call_on(handle_ ? handle_->connection : nullptr, std::move(request));
}

asio::awaitable<FunctionResult> ConvexClient::query(std::string name, ConvexArgs args) const {
    return call(ConvexCallKind::query, std::move(name), std::move(args));
}

asio::awaitable<FunctionResult> ConvexClient::mutation(std::string name, ConvexArgs args) const {
    return call(ConvexCallKind::mutation, std::move(name), std::move(args));
}

asio::awaitable<FunctionResult> ConvexClient::action(std::string name, ConvexArgs args) const {
    return call(ConvexCallKind::action, std::move(name), std::move(args));
}

}  // namespace zantrove
