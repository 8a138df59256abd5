#include "apps/service/src/convex/client.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "apps/service/src/convex/sync_protocol.hpp"
#include "apps/service/src/diagnostics/log.hpp"
#include "apps/service/src/net/http_client.hpp"
#include "apps/service/src/net/http_url.hpp"
#include "apps/service/src/net/tls.hpp"
#include "apps/service/src/net/web_socket.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/settings.hpp"

namespace zantrove {

namespace asio = boost::asio;
namespace sync = convex_sync;

namespace {

constexpr std::string_view kTarget = "zantrove::convex";
constexpr auto kAwait = asio::use_awaitable;

enum class CallKind : std::uint8_t { open, query, mutation, action };

// One waiting call (or the wait of open). The strand owns the protocol fields; the outcome is handed to the
// waiting coroutine, on whatever thread it runs, through a channel.
class Call {
public:
    Call(const asio::any_io_executor& waiter, CallKind kind, std::string name, ConvexArgs args)
        : kind(kind), name(std::move(name)), args(std::move(args)), signal_(waiter, 1) {}

    const CallKind kind;
    const std::string name;
    const ConvexArgs args;

    // -- strand only --
    std::uint32_t id = 0;
    std::uint64_t sent_on = 0;  // serial of the connection it was sent on; 0: not sent on any
    std::optional<std::uint64_t> awaiting_ts;
    FunctionResult held;  // a mutation's result while its effects are not yet visible

    void complete(FunctionResult result) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            result_ = std::move(result);
        }
        signal_.try_send(boost::system::error_code{});
    }

    void fail(std::exception_ptr error) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            finished_ = true;
            error_ = std::move(error);
        }
        signal_.try_send(boost::system::error_code{});
    }

    // Waits for complete or fail. Cancellation of the caller ends the wait with operation_aborted.
    asio::awaitable<boost::system::error_code> wait() {
        boost::system::error_code ec;
        co_await signal_.async_receive(asio::redirect_error(kAwait, ec));
        co_return ec;
    }

    FunctionResult take() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
        return std::move(result_);
    }

private:
    std::mutex mutex_;
    bool finished_ = false;
    FunctionResult result_;
    std::exception_ptr error_;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> signal_;
};

using CallPtr = std::shared_ptr<Call>;

// Module and function: printable ASCII without spaces, at most one colon with text on both sides.
void check_function_name(const std::string& name) {
    bool printable = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte < 0x7F;
    });
    auto colon = name.find(':');
    bool shaped = colon == std::string::npos ||
                  (colon > 0 && colon + 1 < name.size() && name.find(':', colon + 1) == std::string::npos);
    if (!printable || !shaped) {
        throw Error("Invalid Convex function name \"" + name + "\"; expected module:function.");
    }
}

std::int64_t unix_millis_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Why a connection ended, as the next Connect reports it.
class ConnectionEnded : public Error {
public:
    ConnectionEnded(std::string reason, std::string message, std::exception_ptr cause = nullptr)
        : Error(std::move(message), std::move(cause)), reason(std::move(reason)) {}
    std::string reason;
};

}  // namespace

struct ConvexClient::Shared : std::enable_shared_from_this<Shared> {
    Shared(asio::any_io_executor io, ConvexClientOptions client_options)
        : strand(asio::make_strand(io)),
          options(std::move(client_options)),
          outbox_signal(strand),
          backoff_timer(strand),
          backoff(options.initial_backoff),
          random(std::random_device{}()) {
        session_id = boost::uuids::to_string(boost::uuids::random_generator()());
    }

    asio::any_io_executor strand;
    ConvexClientOptions options;
    std::shared_ptr<const WebSocketEndpoint> endpoint;
    std::shared_ptr<const WebSocketOptions> socket_options;
    std::string session_id;

    // -- strand only --
    bool closed = false;
    CallPtr opener;
    std::shared_ptr<WebSocket> socket;
    std::uint64_t serial = 0;
    bool connected = false;
    std::uint32_t connection_count = 0;
    std::string last_close_reason = "InitialConnect";
    sync::StateVersion version;
    std::uint32_t query_set_version = 0;
    std::uint32_t auth_count = 0;
    bool auth_pending = false;
    TokenProvider provider;
    std::uint64_t provider_generation = 0;
    std::deque<std::shared_ptr<const std::string>> outbox;
    asio::steady_timer outbox_signal;
    asio::steady_timer backoff_timer;
    std::chrono::milliseconds backoff;
    std::mt19937_64 random;
    std::uint32_t next_query_id = 0;
    std::uint32_t next_request_id = 0;
    std::map<std::uint32_t, CallPtr> queries;
    std::map<std::uint32_t, CallPtr> requests;

    void send(std::string text) {
        outbox.push_back(std::make_shared<const std::string>(std::move(text)));
        outbox_signal.cancel();
    }

    bool ready() const { return connected && !auth_pending; }

    void send_query_changes(std::vector<sync::QueryAdd> adds, std::vector<std::uint32_t> removes) {
        if (adds.empty() && removes.empty()) return;
        std::uint32_t base = query_set_version++;
        send(sync::encode_modify_query_set(base, query_set_version, adds, removes));
    }

    void send_request(const CallPtr& call) {
        auto kind = call->kind == CallKind::mutation ? sync::RequestKind::mutation : sync::RequestKind::action;
        send(sync::encode_request(kind, call->id, call->name, call->args));
        call->sent_on = serial;
    }

    // Sends every call not yet sent on this connection: queries in one change of the query set, then the
    // requests in the order they were made.
    void flush() {
        if (!ready()) return;
        std::vector<sync::QueryAdd> adds;
        for (auto& [id, call] : queries) {
            if (call->sent_on == serial) continue;
            adds.push_back({id, call->name, call->args});
            call->sent_on = serial;
        }
        send_query_changes(std::move(adds), {});
        for (auto& [id, call] : requests) {
            if (call->sent_on != serial && !call->awaiting_ts) send_request(call);
        }
    }

    void submit(const CallPtr& call) {
        if (closed) {
            call->fail(std::make_exception_ptr(Error("The Convex client was closed.")));
            return;
        }
        if (call->kind == CallKind::query) {
            call->id = next_query_id++;
            queries.emplace(call->id, call);
        } else {
            call->id = next_request_id++;
            requests.emplace(call->id, call);
        }
        flush();
    }

    // The caller stopped waiting: forget the call (a live query is removed from the server's set).
    void abandon(const CallPtr& call) {
        if (call->kind == CallKind::query) {
            auto found = queries.find(call->id);
            if (found == queries.end() || found->second != call) return;
            queries.erase(found);
            if (connected && call->sent_on == serial) send_query_changes({}, {call->id});
        } else {
            auto found = requests.find(call->id);
            if (found != requests.end() && found->second == call) requests.erase(found);
        }
    }

    void start_auth(bool force_refresh) {
        if (!provider) return;
        auth_pending = true;
        asio::co_spawn(strand, fetch_token(shared_from_this(), provider, force_refresh, provider_generation, serial),
                       asio::detached);
    }

    static asio::awaitable<void> fetch_token(std::shared_ptr<Shared> self, TokenProvider provider, bool force_refresh,
                                             std::uint64_t generation, std::uint64_t serial) {
        std::optional<std::string> token;
        std::exception_ptr failure;
        try {
            token = co_await provider(force_refresh);
        } catch (...) {
            failure = std::current_exception();
        }
        // The provider may have finished elsewhere: come back to the strand before touching state.
        co_await asio::post(self->strand, kAwait);
        if (self->closed || generation != self->provider_generation || serial != self->serial) co_return;
        self->auth_pending = false;
        if (failure) {
            log::warn(kTarget, "The Convex token provider failed; continuing without authentication.",
                      {{"error", failure}});
        }
        if (token && self->connected) self->send(sync::encode_authenticate(*token, self->auth_count++));
        self->flush();
    }

    void set_provider(TokenProvider next) {
        provider = std::move(next);
        ++provider_generation;
        auth_pending = false;
        start_auth(false);
    }

    void complete_mutations() {
        for (auto it = requests.begin(); it != requests.end();) {
            auto& call = it->second;
            if (call->awaiting_ts && *call->awaiting_ts <= version.ts) {
                call->complete(std::move(call->held));
                it = requests.erase(it);
            } else {
                ++it;
            }
        }
    }

    static FunctionResult result_of(sync::FunctionOutcome outcome) {
        if (outcome.success) return FunctionResult::ok(std::move(outcome.value));
        if (outcome.error_data) {
            return FunctionResult::application_error(std::move(outcome.error_message), std::move(*outcome.error_data));
        }
        return FunctionResult::error(std::move(outcome.error_message));
    }

    void handle(sync::Transition& transition) {
        if (!(transition.start_version == version)) {
            throw ConnectionEnded("ProtocolError", "The Convex server's state update does not follow the last one.");
        }
        version = transition.end_version;
        std::vector<std::uint32_t> removes;
        for (auto& modification : transition.modifications) {
            if (modification.kind == sync::QueryModification::Kind::removed) continue;
            auto found = queries.find(modification.query_id);
            if (found == queries.end()) continue;
            CallPtr call = found->second;
            queries.erase(found);
            if (call->sent_on == serial) removes.push_back(call->id);
            call->complete(result_of(std::move(modification.outcome)));
        }
        send_query_changes({}, std::move(removes));
        complete_mutations();
    }

    void handle(sync::MutationResponse& response) {
        auto found = requests.find(response.request_id);
        if (found == requests.end() || found->second->kind != CallKind::mutation) return;
        CallPtr call = found->second;
        if (!response.outcome.success || !response.ts || *response.ts <= version.ts) {
            requests.erase(found);
            call->complete(result_of(std::move(response.outcome)));
            return;
        }
        call->awaiting_ts = response.ts;
        call->held = result_of(std::move(response.outcome));
    }

    void handle(sync::ActionResponse& response) {
        auto found = requests.find(response.request_id);
        if (found == requests.end() || found->second->kind != CallKind::action) return;
        CallPtr call = found->second;
        requests.erase(found);
        call->complete(result_of(std::move(response.outcome)));
    }

    void handle(const std::string& text) {
        sync::ServerMessage message;
        try {
            message = sync::decode_server_message(text);
        } catch (...) {
            throw ConnectionEnded("ProtocolError", "The Convex server sent a malformed message.",
                                  std::current_exception());
        }
        if (auto* transition = std::get_if<sync::Transition>(&message)) return handle(*transition);
        if (auto* mutation = std::get_if<sync::MutationResponse>(&message)) return handle(*mutation);
        if (auto* action = std::get_if<sync::ActionResponse>(&message)) return handle(*action);
        if (auto* auth = std::get_if<sync::AuthError>(&message)) {
            throw ConnectionEnded("AuthError", "The Convex server refused the authentication: " + auth->error);
        }
        if (auto* fatal = std::get_if<sync::FatalError>(&message)) {
            throw ConnectionEnded("FatalError", "The Convex server reported a fatal error: " + fatal->error);
        }
    }

    static asio::awaitable<void> write_loop(std::shared_ptr<Shared> self, std::shared_ptr<WebSocket> socket,
                                            std::uint64_t serial) {
        while (self->connected && self->serial == serial) {
            if (self->outbox.empty()) {
                boost::system::error_code ignored;
                self->outbox_signal.expires_at(asio::steady_timer::time_point::max());
                co_await self->outbox_signal.async_wait(asio::redirect_error(kAwait, ignored));
                continue;
            }
            auto text = self->outbox.front();
            self->outbox.pop_front();
            try {
                co_await socket->write(text);
            } catch (...) {
                // The read side sees the closed socket and ends the connection.
                if (self->serial == serial) socket->close();
                co_return;
            }
        }
    }

    // Runs one connection until it ends; afterwards every unfinished call waits for the next one.
    asio::awaitable<void> run_connection(std::shared_ptr<WebSocket> next) {
        socket = next;
        ++serial;
        connected = true;
        version = {};
        query_set_version = 0;
        auth_count = 0;
        auth_pending = false;
        outbox.clear();
        send(sync::encode_connect(session_id, connection_count++, last_close_reason, unix_millis_now()));
        start_auth(serial > 1);
        flush();
        asio::co_spawn(strand, write_loop(shared_from_this(), socket, serial), asio::detached);

        std::exception_ptr ended;
        std::string reason = "ConnectionLost";
        try {
            for (;;) {
                std::string text = co_await socket->read();
                handle(text);
                // Only a message that keeps the connection resets the back-off: a server that answers every new
                // connection with AuthError or FatalError is retried ever more slowly, not ten times a second.
                backoff = options.initial_backoff;
            }
        } catch (const ConnectionEnded& e) {
            reason = e.reason;
            ended = std::current_exception();
        } catch (...) {
            ended = std::current_exception();
        }
        connected = false;
        last_close_reason = reason;
        socket->close();
        socket.reset();
        outbox.clear();
        outbox_signal.cancel();
        if (!closed) log::info(kTarget, "The Convex connection ended; reconnecting.", {{"error", ended}});
    }

    asio::awaitable<void> pause() {
        auto limit = static_cast<std::uint64_t>(backoff.count());
        std::uniform_int_distribution<std::uint64_t> jitter(0, limit);
        backoff = std::min(backoff * 2, options.max_backoff);
        boost::system::error_code ignored;
        backoff_timer.expires_after(std::chrono::milliseconds(jitter(random)));
        co_await backoff_timer.async_wait(asio::redirect_error(kAwait, ignored));
    }

    static asio::awaitable<void> run(std::shared_ptr<Shared> self) {
        bool opened = false;
        while (!self->closed) {
            std::shared_ptr<WebSocket> next;
            std::exception_ptr failure;
            try {
                next = co_await WebSocket::connect(self->endpoint, self->socket_options);
            } catch (...) {
                failure = std::current_exception();
            }
            co_await asio::post(self->strand, kAwait);
            if (self->closed) {
                if (next) next->close();
                break;
            }
            if (failure) {
                if (!opened) {
                    self->opener->fail(failure);
                    self->close();
                    break;
                }
                log::info(kTarget, "Could not reconnect to Convex.", {{"error", failure}});
                co_await self->pause();
                continue;
            }
            if (!opened) {
                opened = true;
                self->opener->complete(FunctionResult{});
            }
            co_await self->run_connection(next);
            if (!self->closed) co_await self->pause();
        }
    }

    void close() {
        if (closed) return;
        closed = true;
        auto error = std::make_exception_ptr(Error("The Convex client was closed."));
        for (auto& [id, call] : queries)
            call->fail(error);
        for (auto& [id, call] : requests)
            call->fail(error);
        queries.clear();
        requests.clear();
        if (opener) opener->fail(error);
        provider = nullptr;
        if (socket) socket->close();
        outbox_signal.cancel();
        backoff_timer.cancel();
    }
};

struct ConvexClient::Handle {
    explicit Handle(std::shared_ptr<Shared> shared) : shared(std::move(shared)) {}
    ~Handle() {
        asio::post(shared->strand, [shared = shared] { shared->close(); });
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    std::shared_ptr<Shared> shared;
};

namespace {

asio::awaitable<FunctionResult> await_call(std::shared_ptr<ConvexClient::Shared> shared, CallPtr call) {
    asio::post(shared->strand, [shared, call] { shared->submit(call); });
    auto ec = co_await call->wait();
    if (ec) {
        // The channel reports its own "cancelled"; callers see the usual operation_aborted.
        asio::post(shared->strand, [shared, call] { shared->abandon(call); });
        throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return call->take();
}

// Holds the connection's state, not a handle: a waiting call does not keep the connection open once its client
// has been dropped.
asio::awaitable<FunctionResult> call_function(std::shared_ptr<ConvexClient::Shared> shared, CallKind kind,
                                              std::shared_ptr<std::pair<std::string, ConvexArgs>> request) {
    if (!shared) throw Error("The Convex client is not open.");
    check_function_name(request->first);
    try {
        validate_convex_value(ConvexValue(request->second));
    } catch (...) {
        rethrow_with("Invalid arguments for Convex function " + request->first);
    }
    auto executor = co_await asio::this_coro::executor;
    auto call = std::make_shared<Call>(executor, kind, std::move(request->first), std::move(request->second));
    FunctionResult result = co_await await_call(shared, call);
    co_return result;
}

}  // namespace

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
        if (!is_loopback_host(url.host)) {
            throw Error("Refusing the Convex deployment address because it does not use HTTPS.");
        }
        if (!plain_http_to_loopback_allowed()) {
            throw Error("Refusing the Convex deployment address because this build allows only HTTPS.");
        }
    }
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
    HttpUrl parts = sync_address(deployment_url);
    auto endpoint = std::make_shared<WebSocketEndpoint>();
    endpoint->host = parts.host;
    endpoint->port = parts.port;
    endpoint->target = parts.target;
    endpoint->tls = parts.tls();

    auto socket_options = std::make_shared<WebSocketOptions>();
    std::string client_id = options.client_id.empty() ? "zantrove-" + settings().app_version : options.client_id;
    socket_options->headers.push_back({"Convex-Client", client_id});
    socket_options->connect_timeout = options.connect_timeout;
    socket_options->idle_timeout = options.inactivity_timeout;
    if (endpoint->tls) socket_options->tls = make_tls_context(options.extra_ca_file);

    auto shared = std::make_shared<Shared>(executor, std::move(options));
    shared->endpoint = std::move(endpoint);
    shared->socket_options = std::move(socket_options);
    auto waiter = co_await asio::this_coro::executor;
    shared->opener = std::make_shared<Call>(waiter, CallKind::open, std::string(), ConvexArgs{});
    auto handle = std::make_shared<Handle>(shared);
    asio::co_spawn(shared->strand, Shared::run(shared), asio::detached);

    auto ec = co_await shared->opener->wait();
    if (ec) throw boost::system::system_error(asio::error::operation_aborted);  // dropping the handle abandons it
    shared->opener->take();
    co_return ConvexClient(std::move(handle));
}

void ConvexClient::set_token_provider(TokenProvider provider) const {
    if (!handle_) return;
    auto shared = handle_->shared;
    asio::post(shared->strand, [shared, provider = std::move(provider)]() mutable {
        if (!shared->closed) shared->set_provider(std::move(provider));
    });
}

asio::awaitable<FunctionResult> ConvexClient::query(std::string name, ConvexArgs args) const {
    auto request = std::make_shared<std::pair<std::string, ConvexArgs>>(std::move(name), std::move(args));
    return call_function(handle_ ? handle_->shared : nullptr, CallKind::query, std::move(request));
}

asio::awaitable<FunctionResult> ConvexClient::mutation(std::string name, ConvexArgs args) const {
    auto request = std::make_shared<std::pair<std::string, ConvexArgs>>(std::move(name), std::move(args));
    return call_function(handle_ ? handle_->shared : nullptr, CallKind::mutation, std::move(request));
}

asio::awaitable<FunctionResult> ConvexClient::action(std::string name, ConvexArgs args) const {
    auto request = std::make_shared<std::pair<std::string, ConvexArgs>>(std::move(name), std::move(args));
    return call_function(handle_ ? handle_->shared : nullptr, CallKind::action, std::move(request));
}

}  // namespace zantrove
