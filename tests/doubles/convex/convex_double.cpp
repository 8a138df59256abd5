/*
 * Runs a Convex sync server on a loopback port, with answers scripted by the test. One io thread
 * does the network work: accept_loop hands a socket to serve, which adds TLS if configured, and
 * upgrade turns it into a Session. The session reads messages one by one, asks State::reply_for
 * for the scripted reply and queues frames in an outbox that a separate writer coroutine empties.
 * Test threads script replies and read the recorded traffic under State's mutex. Work on live
 * sessions is posted to the io thread instead.
 */
#include "tests/doubles/convex/convex_double.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <pthread.h>

#include "tests/doubles/http_server/loopback_server.hpp"

namespace zantrove::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::ordered_json;

namespace {

// Lets asio operations be co_awaited. On its own it throws on failure; wrapped in redirect_error
// it stores the error code instead.
constexpr auto kAwait = asio::use_awaitable;

// Encodes the eight bytes of the value, lowest byte first, as 12 base64 characters. A ninth zero
// byte fills the last group of three. The value 1 gives bytes 01 00 00 and so on, hence
// "AQAAAAAAAAA=".
std::string base64_u64(std::uint64_t value) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned char bytes[9] = {};
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    std::string out;
    for (int i = 0; i < 9; i += 3) {
        std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(group >> 18) & 63]);
        out.push_back(kAlphabet[(group >> 12) & 63]);
        out.push_back(kAlphabet[(group >> 6) & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    out.back() = '=';  // 8 bytes: the last group holds two of them
    return out;
}

// Accepts /api/sync and /api/<one segment>/sync, with the query string ignored.
bool is_sync_path(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (path == "/api/sync") return true;
    if (!path.starts_with("/api/") || !path.ends_with("/sync")) return false;
    // "/api/" and "/sync" are five characters each, so "/api/1.2/sync" (13) leaves 3, "1.2". The
    // size cannot drop below 10 here: the one shorter match, "/api/sync", where both share a
    // slash, has already returned. "/api//sync" leaves an empty middle and is refused.
    std::string_view middle = path.substr(5, path.size() - 5 - 5);
    return !middle.empty() && middle.find('/') == std::string_view::npos;
}

// A frame waiting for the writer. close_after is a text frame after which the connection is
// dropped.
struct Outgoing {
    enum class Kind : std::uint8_t { text, ping, close_after };
    Kind kind = Kind::text;
    std::string text;
};

}  // namespace

// The position a client has reached. query_set takes the number the client sends, identity counts
// accepted Authenticate messages, and ts comes from State's clock.
struct Version {
    std::uint32_t query_set = 0;
    std::uint32_t identity = 0;
    std::uint64_t ts = 0;
};

// Hides the stream type, so that plain and TLS sessions fit in one list.
class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void drop() = 0;
};

// Shared by the test's threads and the io thread. What both sides touch while the server runs is
// atomic or guarded by mutex; the fields marked as io thread only need no lock. io comes first
// because the acceptor is built on it and must be destroyed before it.
struct ConvexDouble::State {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    Options options;

    mutable std::mutex mutex;
    std::condition_variable stopped_signal;
    bool stopped = false;
    // Replies used once, in order, and ahead of the path's handler.
    std::map<std::string, std::deque<ConvexReply>> queued;
    std::map<std::string, Handler> handlers;
    std::set<std::string> rejected_tokens;
    bool refusing = false;
    std::vector<ConvexCall> calls;
    std::vector<ConvexAuthentication> authentications;
    std::vector<ConvexMessage> messages;
    std::uint64_t connections = 0;
    std::uint64_t refused_upgrades = 0;
    std::atomic<std::uint64_t> pongs{0};
    std::atomic<std::uint64_t> open_sessions{0};
    std::uint64_t clock = 1'000'000;  // server timestamps; only this thread touches it
    // The answer of every mutation applied, by session and request id (io thread only).
    std::map<std::pair<std::string, std::uint32_t>, Json> mutation_answers;

    std::optional<asio::ssl::context> tls;
    // Weak, so the list does not keep a session alive; its running coroutines do.
    std::vector<std::weak_ptr<SessionBase>> sessions;  // io thread only

    // Records the call, then picks the next queued reply, else the handler's, else an error. The
    // call is recorded even when the reply turns out to be a hold or a drop.
    ConvexReply reply_for(const ConvexCall& call) {
        Handler handler;
        {
            std::lock_guard lock(mutex);
            calls.push_back(call);
            auto queue = queued.find(call.path);
            if (queue != queued.end() && !queue->second.empty()) {
                ConvexReply reply = queue->second.front();
                queue->second.pop_front();
                return reply;
            }
            auto found = handlers.find(call.path);
            // The handler is copied under the lock but called after it is released, so it may use
            // the double's locking methods. It runs on the io thread and so must not call
            // drop_connections, which waits for that thread.
            if (found != handlers.end()) handler = found->second;
        }
        if (!handler) return ConvexReply::error("Could not find public function for '" + call.path + "'");
        return handler(call);
    }

    std::uint64_t next_ts() { return ++clock; }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    template <typename Stream>
    asio::awaitable<void> upgrade(Stream stream);
};

template <typename Stream>
class Session : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
public:
    // signal_ takes its executor from ws_, which works because ws_ is declared, and so
    // initialised, first.
    Session(ConvexDouble::State* state, websocket::stream<Stream> ws, std::uint64_t id)
        : state_(state), ws_(std::move(ws)), id_(id), signal_(ws_.get_executor()) {}

    // Cuts the connection without a WebSocket close frame. Shutdown comes before close because it
    // needs an open socket. Cancelling signal_ wakes an idle writer, which then finds the socket
    // closed and ends.
    void drop() override {
        open_ = false;
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
        signal_.cancel();
    }

    asio::awaitable<void> run() {
        auto self = this->shared_from_this();
        // Captures state, not self: a shared_ptr to the session stored inside its own ws_ would
        // keep it alive for good.
        ws_.control_callback([state = state_](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::pong) ++state->pongs;
        });
        // Writing has its own coroutine because Beast permits one outstanding write per stream,
        // while replies can come from several coroutines.
        asio::co_spawn(ws_.get_executor(), write_loop(self), asio::detached);
        if (state_->options.ping_interval.count() > 0)
            asio::co_spawn(ws_.get_executor(), ping_loop(self), asio::detached);
        // The loop also ends when a FatalError or AuthError is queued: the writer closes after sending it.
        try {
            while (open_) {
                beast::flat_buffer buffer;
                co_await ws_.async_read(buffer, kAwait);
                std::string text = beast::buffers_to_string(buffer.data());
                // Awaited, so messages are handled in order. A delayed query or mutation reply
                // holds up the messages behind it.
                co_await handle(text);
            }
        } catch (...) {
            // A failed read lands here, including one caused by the client leaving or by drop().
            drop();
        }
    }

private:
    // Cancelling the timer wakes a waiting writer. If none waits, nothing is lost: the writer
    // looks at the outbox again before it sleeps, and both run on the io thread.
    void push(Outgoing::Kind kind, std::string text = {}) {
        outbox_.push_back({kind, std::move(text)});
        signal_.cancel();
    }
    void send(const Json& message) { push(Outgoing::Kind::text, message.dump()); }

    // Clearing open_ stops further reading, but the writer still sends what is queued, this error
    // last, and then drops the connection.
    void fatal(const std::string& error) {
        push(Outgoing::Kind::close_after, Json{{"type", "FatalError"}, {"error", error}}.dump());
        open_ = false;
    }

    static Json version_json(const Version& version) {
        return Json{{"querySet", version.query_set}, {"identity", version.identity}, {"ts", base64_u64(version.ts)}};
    }

    void transition(const Version& end, Json modifications, bool unchained = false) {
        Version start = version_;
        // Breaks the chain on purpose. If the last endVersion had ts 1,000,001, this startVersion
        // claims 1,000,002, so the two no longer match.
        if (unchained) ++start.ts;
        Json message = Json::object();
        message["type"] = "Transition";
        message["startVersion"] = version_json(start);
        message["endVersion"] = version_json(end);
        message["modifications"] = std::move(modifications);
        message["clientClockSkew"] = nullptr;
        // A plain number here, while the ts inside both versions is base64 text.
        message["serverTs"] = end.ts;
        send(message);
        version_ = end;
    }

    // Static, with the session passed as a shared_ptr, so the coroutine's frame keeps the session
    // alive after run() has returned.
    static asio::awaitable<void> write_loop(std::shared_ptr<Session> self) {
        for (;;) {
            if (self->outbox_.empty()) {
                // Checked only once the outbox is empty, so frames queued before open_ was cleared
                // still go out.
                if (!self->open_) co_return;
                boost::system::error_code ignored;
                // The timer serves as a signal: it does not expire by itself, and push() or drop()
                // wakes the wait by cancelling it.
                self->signal_.expires_at(asio::steady_timer::time_point::max());
                co_await self->signal_.async_wait(asio::redirect_error(kAwait, ignored));
                if (!beast::get_lowest_layer(self->ws_).socket().is_open()) co_return;
                continue;
            }
            // Moved into a local because push() may change the deque during the write, and the
            // text must stay valid until the write ends.
            Outgoing next = std::move(self->outbox_.front());
            self->outbox_.pop_front();
            boost::system::error_code ec;
            if (next.kind == Outgoing::Kind::ping) {
                co_await self->ws_.async_ping({}, asio::redirect_error(kAwait, ec));
            } else {
                self->ws_.text(true);
                co_await self->ws_.async_write(asio::buffer(next.text), asio::redirect_error(kAwait, ec));
            }
            if (ec || next.kind == Outgoing::Kind::close_after) {
                self->drop();
                co_return;
            }
        }
    }

    static asio::awaitable<void> ping_loop(std::shared_ptr<Session> self) {
        asio::steady_timer timer(self->ws_.get_executor());
        while (self->open_) {
            timer.expires_after(self->state_->options.ping_interval);
            boost::system::error_code ignored;
            co_await timer.async_wait(asio::redirect_error(kAwait, ignored));
            // Checked again because the session may have closed during the sleep. Pings take their
            // turn in the outbox with the other frames.
            if (self->open_) self->push(Outgoing::Kind::ping);
        }
    }

    // A zero delay returns without waiting. drop() does not cut this timer short, so callers that
    // go on to use the session check open_ afterwards.
    asio::awaitable<void> pause(std::chrono::milliseconds delay) {
        if (delay.count() <= 0) co_return;
        asio::steady_timer timer(ws_.get_executor());
        timer.expires_after(delay);
        boost::system::error_code ignored;
        co_await timer.async_wait(asio::redirect_error(kAwait, ignored));
    }

    // A missing field or wrongly shaped args throws, which handle() reports to the client as a
    // FatalError. The call carries the token accepted last on this connection.
    ConvexCall make_call(ConvexCallKind type, const Json& message) {
        ConvexCall call;
        call.type = type;
        call.path = message.at("udfPath").get<std::string>();
        const Json& args = message.at("args");
        if (!args.is_array() || args.size() != 1 || !args[0].is_object()) {
            throw std::runtime_error("args must be an array holding one object");
        }
        call.args = args[0];
        call.token = token_;
        call.connection = id_;
        return call;
    }

    // Puts the value or the error text under the same key. A query failure therefore uses
    // "errorMessage", while mutations and actions use "result" either way. Only application errors
    // add errorData.
    static void put_outcome(Json& message, const ConvexReply& reply, const char* value_key) {
        if (reply.kind == ConvexReply::Kind::value) {
            message[value_key] = reply.value;
            return;
        }
        message[value_key] = reply.message;
        if (reply.kind == ConvexReply::Kind::application_error) message["errorData"] = reply.value;
    }

    asio::awaitable<void> handle(const std::string& text) {
        Json message;
        try {
            message = Json::parse(text);
        } catch (...) {
            fatal("Received a message that is not JSON");
            co_return;
        }
        {
            std::lock_guard lock(state_->mutex);
            // Recorded before the type is looked at, so unknown and malformed messages show up in
            // messages() too, as long as they parse as JSON.
            state_->messages.push_back({message, id_});
        }
        try {
            std::string type = message.at("type").get<std::string>();
            if (type == "Connect") {
                // Kept for mutation_answers, which recognises a resent mutation by session and
                // request id across connections.
                session_id_ = message.at("sessionId").get<std::string>();
                co_return;
            }
            if (type == "Event") co_return;
            if (type == "Authenticate") {
                authenticate(message);
            } else if (type == "ModifyQuerySet") {
                co_await modify_query_set(message);
            } else if (type == "Mutation") {
                co_await mutation(message);
            } else if (type == "Action") {
                ConvexCall call = make_call(ConvexCallKind::action, message);
                // Spawned, so a slow action does not hold up later messages. action() takes its
                // arguments by value because `message` is gone once handle() returns.
                asio::co_spawn(ws_.get_executor(), action(this->shared_from_this(), message.at("requestId"), call),
                               asio::detached);
            } else {
                fatal("Unknown message type " + type);
            }
        } catch (const std::exception& e) {
            fatal(std::string("Malformed message: ") + e.what());
        }
    }

    void authenticate(const Json& message) {
        // The client numbers its Authenticate messages from 0, and each must name the count seen
        // so far on this connection.
        if (message.at("baseVersion").get<std::uint32_t>() != auth_count_) {
            fatal("Authenticate's baseVersion does not match");
            return;
        }
        ++auth_count_;
        std::string type = message.at("tokenType").get<std::string>();
        std::optional<std::string> token;
        if (type != "None") token = message.at("value").get<std::string>();
        bool accepted = true;
        // A message of type None carries no token. It is accepted without an entry in
        // authentications and clears token_ below.
        if (token) {
            std::lock_guard lock(state_->mutex);
            accepted = state_->rejected_tokens.count(*token) == 0;
            state_->authentications.push_back({*token, accepted, id_});
        }
        if (!accepted) {
            // auth_count_ has already moved on, so subtracting one gives back the baseVersion the
            // client sent.
            push(Outgoing::Kind::close_after, Json{{"type", "AuthError"},
                                                   {"error", "Could not verify token"},
                                                   {"baseVersion", auth_count_ - 1},
                                                   {"authUpdateAttempted", true}}
                                                  .dump());
            open_ = false;
            return;
        }
        token_ = token;
        Version end = version_;
        ++end.identity;
        end.ts = state_->next_ts();
        transition(end, Json::array());
    }

    // Answers the whole change with one Transition, sent after the replies and their delays have
    // been gone through in order.
    asio::awaitable<void> modify_query_set(const Json& message) {
        auto base = message.at("baseVersion").get<std::uint32_t>();
        auto next = message.at("newVersion").get<std::uint32_t>();
        // The base must be the current version. The new version may skip numbers but has to be
        // higher.
        if (base != version_.query_set || next <= base) {
            fatal("ModifyQuerySet's versions do not follow the last one");
            co_return;
        }
        Json modifications = Json::array();
        bool unchained = false;
        for (const auto& change : message.at("modifications")) {
            std::string type = change.at("type").get<std::string>();
            auto query_id = change.at("queryId").get<std::uint32_t>();
            if (type == "Remove") {
                modifications.push_back(Json{{"type", "QueryRemoved"}, {"queryId", query_id}});
                continue;
            }
            if (type != "Add") throw std::runtime_error("unknown query set change");
            ConvexCall call = make_call(ConvexCallKind::query, change);
            ConvexReply reply = state_->reply_for(call);
            co_await pause(reply.delay);
            // The session may have been dropped during the pause, and then nothing more should be
            // queued.
            if (!open_) co_return;
            if (reply.kind == ConvexReply::Kind::drop_connection) {
                drop();
                co_return;
            }
            if (reply.kind == ConvexReply::Kind::fatal_error) {
                fatal(reply.message);
                co_return;
            }
            // A held query gets no entry, yet the Transition still goes out and moves the query
            // set version.
            if (reply.kind == ConvexReply::Kind::hold) continue;
            // One out-of-chain reply is enough to mark the whole Transition.
            unchained = unchained || reply.unchained;
            Json entry = Json::object();
            bool ok = reply.kind == ConvexReply::Kind::value;
            entry["type"] = ok ? "QueryUpdated" : "QueryFailed";
            entry["queryId"] = query_id;
            put_outcome(entry, reply, ok ? "value" : "errorMessage");
            entry["logLines"] = Json::array();
            entry["journal"] = nullptr;
            modifications.push_back(std::move(entry));
        }
        // Read after the pauses, because a late_transition may have moved version_ in the
        // meantime.
        Version end = version_;
        end.query_set = next;
        end.ts = state_->next_ts();
        transition(end, std::move(modifications), unchained);
    }

    // Sends the response first and then a Transition that reaches the mutation's timestamp. The
    // reply's settings can delay or cut off either part.
    asio::awaitable<void> mutation(const Json& message) {
        ConvexCall call = make_call(ConvexCallKind::mutation, message);
        auto request_id = message.at("requestId").get<std::uint32_t>();
        auto key = std::make_pair(session_id_, request_id);
        // A repeat is answered from the store without calling reply_for, so it adds nothing to
        // calls().
        if (auto repeated = state_->mutation_answers.find(key); repeated != state_->mutation_answers.end()) {
            // Applied before (on an earlier connection): the same answer, and a state that includes it.
            send(repeated->second);
            Version end = version_;
            end.ts = state_->next_ts();
            transition(end, Json::array());
            co_return;
        }
        ConvexReply reply = state_->reply_for(call);
        // Nothing is stored for a drop, so a resend of the same request counts as a new call.
        if (reply.kind == ConvexReply::Kind::drop_connection) {
            co_await pause(reply.delay);
            drop();
            co_return;
        }
        if (reply.kind == ConvexReply::Kind::fatal_error) {
            co_await pause(reply.delay);
            fatal(reply.message);
            co_return;
        }
        if (reply.kind == ConvexReply::Kind::hold) co_return;
        // Applied now; the answer may still be lost with the connection.
        bool ok = reply.kind == ConvexReply::Kind::value;
        // Only a success takes a timestamp. For a failure the 0 is a placeholder, and the response
        // carries a null ts.
        std::uint64_t ts = ok ? state_->next_ts() : 0;
        Json response = Json::object();
        response["type"] = "MutationResponse";
        response["requestId"] = request_id;
        response["success"] = ok;
        put_outcome(response, reply, "result");
        response["ts"] = ok ? Json(base64_u64(ts)) : Json(nullptr);
        response["logLines"] = Json::array();
        // Stored before the pause, so a connection lost during the delay still leaves the answer
        // for a resend.
        state_->mutation_answers.emplace(key, response);
        co_await pause(reply.delay);
        if (!open_) co_return;
        // A failed mutation changed nothing, so no Transition follows.
        if (!ok) {
            send(response);
            co_return;
        }
        // The client receives the response, but this connection ends before the Transition that
        // would confirm it.
        if (reply.drop_before_transition) {
            push(Outgoing::Kind::close_after, response.dump());
            open_ = false;
            co_return;
        }
        send(response);
        if (reply.transition_delay.count() > 0) {
            // Spawned, so the session goes on handling messages while the Transition is late.
            asio::co_spawn(ws_.get_executor(), late_transition(this->shared_from_this(), ts, reply.transition_delay),
                           asio::detached);
            co_return;
        }
        reach(ts);
    }

    // A Transition whose end timestamp is at least `ts`.
    void reach(std::uint64_t ts) {
        Version end = version_;
        // Other Transitions may have passed ts during the delay. With ts 1,000,005 and the session
        // already at 1,000,006, the end stays at 1,000,006 instead of going back.
        end.ts = std::max(end.ts, ts);
        transition(end, Json::array());
    }

    static asio::awaitable<void> late_transition(std::shared_ptr<Session> self, std::uint64_t ts,
                                                 std::chrono::milliseconds delay) {
        co_await self->pause(delay);
        if (self->open_) self->reach(ts);
    }

    // Unlike a mutation, the answer is not remembered and no Transition follows. Several actions
    // can wait at once, so a later one with a shorter delay may answer first.
    static asio::awaitable<void> action(std::shared_ptr<Session> self, Json request_id, ConvexCall call) {
        ConvexReply reply = self->state_->reply_for(call);
        co_await self->pause(reply.delay);
        if (!self->open_) co_return;
        if (reply.kind == ConvexReply::Kind::drop_connection) {
            self->drop();
            co_return;
        }
        if (reply.kind == ConvexReply::Kind::fatal_error) {
            self->fatal(reply.message);
            co_return;
        }
        if (reply.kind == ConvexReply::Kind::hold) co_return;
        Json response = Json::object();
        response["type"] = "ActionResponse";
        response["requestId"] = request_id;
        response["success"] = reply.kind == ConvexReply::Kind::value;
        put_outcome(response, reply, "result");
        response["logLines"] = Json::array();
        self->send(response);
    }

    ConvexDouble::State* state_;
    websocket::stream<Stream> ws_;
    std::uint64_t id_;
    asio::steady_timer signal_;
    std::deque<Outgoing> outbox_;
    // False once the session takes no more input; the outbox may still hold frames to send.
    bool open_ = true;
    Version version_;
    // Counts rejected messages too, unlike version_.identity, which moves only on acceptance.
    std::uint32_t auth_count_ = 0;
    std::optional<std::string> token_;
    std::string session_id_;
};

asio::awaitable<void> ConvexDouble::State::accept_loop() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(kAwait, ec));
        // Closing the acceptor in stop() makes the pending accept fail, which ends the loop here.
        if (ec) co_return;
        // Sends small frames at once instead of letting TCP gather them. A failure to set the
        // option is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> ConvexDouble::State::serve(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    if (!tls) {
        co_await upgrade(std::move(stream));
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
    boost::system::error_code ec;
    // Limits the TLS handshake to 10 s, so a silent client cannot hold the coroutine open.
    beast::get_lowest_layer(secure).expires_after(std::chrono::seconds(10));
    co_await secure.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    co_await upgrade(std::move(secure));
}

template <typename Stream>
asio::awaitable<void> ConvexDouble::State::upgrade(Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    boost::system::error_code ec;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    co_await http::async_read(stream, buffer, request, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    bool is_upgrade = websocket::is_upgrade(request) && is_sync_path(request.target());
    bool refuse;
    {
        std::lock_guard lock(mutex);
        refuse = refusing || stopped;
        // Counts sync upgrades only. While refusing, other requests get a 503 as well but are not
        // counted.
        if (refuse && is_upgrade) ++refused_upgrades;
    }
    if (!is_upgrade || refuse) {
        http::response<http::string_body> response(refuse ? http::status::service_unavailable : http::status::not_found,
                                                   request.version());
        response.set(http::field::connection, "close");
        response.body() = refuse ? "unavailable" : "not found";
        response.prepare_payload();
        co_await http::async_write(stream, response, asio::redirect_error(kAwait, ec));
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ec);
        co_return;
    }
    // The WebSocket stream has its own timeouts, set below. The 10 s limit left on the TCP stream
    // would otherwise cut off a healthy session.
    beast::get_lowest_layer(stream).expires_never();
    websocket::stream<Stream> ws(std::move(stream));
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The upgrade request has already been read, so it is passed in instead of being read again.
    co_await ws.async_accept(request, asio::redirect_error(kAwait, ec));
    if (ec) co_return;
    std::uint64_t id;
    {
        std::lock_guard lock(mutex);
        // Ids start at 1 and are given only after the WebSocket handshake succeeds.
        id = ++connections;
    }
    auto session = std::make_shared<Session<Stream>>(this, std::move(ws), id);
    // Clears out ended sessions here, so the list does not grow with each reconnect.
    std::erase_if(sessions, [](const std::weak_ptr<SessionBase>& weak) { return weak.expired(); });
    sessions.push_back(session);
    ++open_sessions;
    co_await session->run();
    // Reached on a failed read as well, since run() catches the exceptions of its read loop.
    --open_sessions;
}

ConvexReply ConvexReply::of(Json value) {
    ConvexReply reply;
    reply.value = std::move(value);
    return reply;
}

ConvexReply ConvexReply::error(std::string message) {
    ConvexReply reply;
    reply.kind = Kind::error;
    reply.message = std::move(message);
    return reply;
}

// The data travels in `value` and is sent as errorData beside the message.
ConvexReply ConvexReply::application_error(std::string message, Json data) {
    ConvexReply reply;
    reply.kind = Kind::application_error;
    reply.message = std::move(message);
    reply.value = std::move(data);
    return reply;
}

ConvexReply ConvexReply::drop() {
    ConvexReply reply;
    reply.kind = Kind::drop_connection;
    return reply;
}

ConvexReply ConvexReply::fatal(std::string message) {
    ConvexReply reply;
    reply.kind = Kind::fatal_error;
    reply.message = std::move(message);
    return reply;
}

ConvexReply ConvexReply::hold() {
    ConvexReply reply;
    reply.kind = Kind::hold;
    return reply;
}

// Changes a copy, so the modifiers can be chained, as in of(v).after(wait).out_of_chain(), and the
// original can be reused.
ConvexReply ConvexReply::after(std::chrono::milliseconds wait) const {
    ConvexReply reply = *this;
    reply.delay = wait;
    return reply;
}

ConvexReply ConvexReply::out_of_chain() const {
    ConvexReply reply = *this;
    reply.unchained = true;
    return reply;
}

// Read only for successful mutations; queries and actions ignore it.
ConvexReply ConvexReply::transition_after(std::chrono::milliseconds wait) const {
    ConvexReply reply = *this;
    reply.transition_delay = wait;
    return reply;
}

ConvexReply ConvexReply::dropped_before_transition() const {
    ConvexReply reply = *this;
    reply.drop_before_transition = true;
    return reply;
}

ConvexDouble::ConvexDouble() : ConvexDouble(Options{}) {}

// The acceptor listens before the thread starts, so port() is valid once the constructor returns.
// accept_loop is spawned before io.run(), which would return at once if it had no work.
ConvexDouble::ConvexDouble(Options options) : state_(std::make_unique<State>()) {
    state_->options = options;
    if (options.tls) {
        state_->tls.emplace(server_tls_context(*options.tls));
    }
    listen_on_loopback(state_->acceptor, options.port);
    asio::co_spawn(state_->io, state_->accept_loop(), asio::detached);
    state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

// The io thread uses a raw pointer to State, so it must be joined before state_ is destroyed.
ConvexDouble::~ConvexDouble() {
    stop();
    if (state_->thread.joinable()) state_->thread.join();
}

// Gives the clock that measures the io thread's own CPU time. The pthread call returns its error
// code instead of setting errno, so that value goes into the exception.
clockid_t ConvexDouble::cpu_clock() const {
    clockid_t clock{};
    if (const int error = pthread_getcpuclockid(state_->thread.native_handle(), &clock); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_getcpuclockid");
    }
    return clock;
}

// Asks the socket for the port it is bound to. This throws once stop() has closed the acceptor, so
// read the port or url before stopping.
std::uint16_t ConvexDouble::port() const {
    return state_->acceptor.local_endpoint().port();
}

std::string ConvexDouble::url() const {
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

// Replaces an earlier handler for the same path.
void ConvexDouble::on(const std::string& path, Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->handlers[path] = std::move(handler);
}

// The handler hands out a copy per call, so this reply is not used up, unlike one given to
// enqueue().
void ConvexDouble::on(const std::string& path, ConvexReply reply) {
    on(path, [reply](const ConvexCall&) { return reply; });
}

void ConvexDouble::enqueue(const std::string& path, ConvexReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queued[path].push_back(std::move(reply));
}

// Looked up when an Authenticate message arrives, so a session that already uses the token keeps
// it.
void ConvexDouble::reject_token(const std::string& token) {
    std::lock_guard lock(state_->mutex);
    state_->rejected_tokens.insert(token);
}

// Affects new connections; sessions already open carry on.
void ConvexDouble::set_refusing(bool refusing) {
    std::lock_guard lock(state_->mutex);
    state_->refusing = refusing;
}

void ConvexDouble::drop_connections() {
    {
        std::lock_guard lock(state_->mutex);
        // Once the io context has stopped, the posted work would not run and the wait below would
        // not end.
        if (state_->stopped) return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Posted because sessions belong to the io thread. Capturing `done` by reference works since
    // this function waits until the work has set it.
    asio::post(state_->io, [state = state_.get(), &done] {
        for (auto& weak : state->sessions) {
            if (auto session = weak.lock()) session->drop();
        }
        done.set_value();
    });
    finished.wait();
}

std::vector<ConvexCall> ConvexDouble::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<ConvexCall> ConvexDouble::calls_to(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    std::vector<ConvexCall> matching;
    for (const auto& call : state_->calls) {
        if (call.path == path) matching.push_back(call);
    }
    return matching;
}

std::vector<ConvexAuthentication> ConvexDouble::authentications() const {
    std::lock_guard lock(state_->mutex);
    return state_->authentications;
}

std::vector<ConvexMessage> ConvexDouble::messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
}

std::uint64_t ConvexDouble::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

std::uint64_t ConvexDouble::refused_upgrades() const {
    std::lock_guard lock(state_->mutex);
    return state_->refused_upgrades;
}

// Falls when a session's run() returns, which can be shortly after drop_connections() does, so
// poll it with wait_until().
std::uint64_t ConvexDouble::open_connections() const {
    return state_->open_sessions.load();
}

std::uint64_t ConvexDouble::pongs() const {
    return state_->pongs.load();
}

// Polls every 5 ms on the calling thread with no lock held, so the condition may use the accessors
// above. It is tested first, so a zero limit still succeeds if it already holds, and once more at
// the deadline.
bool ConvexDouble::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Blocks until another thread calls stop(), and returns at once if that has already happened.
void ConvexDouble::wait() {
    std::unique_lock lock(state_->mutex);
    state_->stopped_signal.wait(lock, [this] { return state_->stopped; });
}

// The first call does the work and later ones return at once. It does not wait for the io thread
// to finish; the destructor's join does.
void ConvexDouble::stop() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopped) return;
        state_->stopped = true;
    }
    state_->stopped_signal.notify_all();
    asio::post(state_->io, [state = state_.get()] {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        for (auto& weak : state->sessions) {
            if (auto session = weak.lock()) session->drop();
        }
        // Comes last, because run() returns soon after this and leaves pending work undone.
        state->io.stop();
    });
}

}  // namespace zantrove::testing
