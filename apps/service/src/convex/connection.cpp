/*
 * Multiplexes queries, mutations and actions over one WebSocket at a time, replacing it when it
 * ends until the client is closed. Public operations post to the strand, where calls enter
 * queries_ or requests_; flush encodes them into the outbox, write_loop sends that text, and
 * receive passes the server's answers on to complete the matching PendingCall. serial_ ties a call
 * to a connection: one stamped with an older number counts as unsent, so reconnecting needs no
 * reset pass. While a token is being fetched, auth_pending_ holds flush back. State can change
 * across a co_await, so coroutines recheck closed_ or serial_ afterwards.
 */
#include "apps/service/src/convex/connection.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "packages/base/src/error.hpp"

namespace zantrove {

namespace asio = boost::asio;
namespace sync = convex_sync;

namespace {

constexpr std::string_view kTarget = "zantrove::convex";
constexpr std::string_view kNetTarget = "zantrove::net";
// A connection that stayed open this long counts as healthy even if no call completed on it.
constexpr double kHealthyAfterMillis = 10'000.0;
constexpr auto kAwait = asio::use_awaitable;

std::int64_t unix_millis_now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Why a connection ended, as the next Connect reports it.
class ConnectionEnded : public Error {
public:
    ConnectionEnded(std::string reason, std::string message, std::exception_ptr cause = nullptr)
        : Error(std::move(message), std::move(cause)), reason(std::move(reason)) {}
    // on_close compares this text with AuthError to decide whether the next token fetch is forced,
    // so the spelling thrown in on_message must match the one tested there.
    std::string reason;
};

// A failure that carries error data becomes an application error, so the data reaches the caller;
// without data just the message is left.
FunctionResult result_of(sync::FunctionOutcome outcome) {
    if (outcome.success) return FunctionResult::ok(std::move(outcome.value));
    if (outcome.error_data) {
        return FunctionResult::application_error(std::move(outcome.error_message), std::move(*outcome.error_data));
    }
    return FunctionResult::error(std::move(outcome.error_message));
}

std::exception_ptr closed_error() {
    return std::make_exception_ptr(Error("The Convex client was closed."));
}

}  // namespace

// A call as the connection keeps it while it waits.
struct ConvexConnection::Call {
    Call(ConvexCallKind kind, std::string name, ConvexArgs args, std::shared_ptr<PendingCall> pending)
        : kind(kind), name(std::move(name)), args(std::move(args)), pending(std::move(pending)) {}

    const ConvexCallKind kind;
    const std::string name;
    const ConvexArgs args;
    const std::shared_ptr<PendingCall> pending;
    std::uint32_t id = 0;
    std::uint64_t sent_on = 0;     // serial of the connection it was queued on; 0: none
    std::uint64_t written_on = 0;  // serial of the connection it was written to; 0: none
    // Set while a successful mutation waits for version_.ts to reach this timestamp. It also tells
    // flush that the server has answered, so the request is not sent again.
    std::optional<std::uint64_t> awaiting_ts;
    FunctionResult held;  // a mutation's result while its effects are not yet visible
};

// Members are initialized in the order the class declares them: outbox_signal_ is built on strand_
// and backoff_ reads options_, so those two must stay declared earlier. The session id is drawn
// once and repeated in each Connect, because the server recognizes a resent mutation by session
// and request id.
ConvexConnection::ConvexConnection(asio::any_io_executor io, std::shared_ptr<const WebSocketEndpoint> endpoint,
                                   std::shared_ptr<const WebSocketOptions> socket_options, ConvexClientOptions options)
    : strand_(asio::make_strand(io)),
      options_(std::move(options)),
      endpoint_(std::move(endpoint)),
      socket_options_(std::move(socket_options)),
      session_id_(boost::uuids::to_string(boost::uuids::random_generator()())),
      outbox_signal_(strand_),
      backoff_(options_.initial_backoff),
      random_(std::random_device{}()) {}

// -- public operations: each posts to the strand --

void ConvexConnection::start(std::shared_ptr<PendingCall> opened) {
    asio::post(strand_, [self = shared_from_this(), opened = std::move(opened)]() mutable {
        self->opener_ = std::move(opened);
        // The coroutine itself holds just a raw this; the self in the completion handler keeps the
        // object alive until the loop ends.
        asio::co_spawn(self->strand_, self->run(),
                       asio::bind_cancellation_slot(self->stop_.slot(), [self](std::exception_ptr) {}));
    });
}

void ConvexConnection::submit(ConvexCallKind kind, std::string name, ConvexArgs args,
                              std::shared_ptr<PendingCall> call) {
    auto entry = std::make_shared<Call>(kind, std::move(name), std::move(args), std::move(call));
    asio::post(strand_, [self = shared_from_this(), entry = std::move(entry)] { self->add(entry); });
}

void ConvexConnection::abandon(std::shared_ptr<PendingCall> call) {
    asio::post(strand_, [self = shared_from_this(), call = std::move(call)] { self->remove(call); });
}

void ConvexConnection::set_token_provider(TokenProvider provider) {
    asio::post(strand_, [self = shared_from_this(), provider = std::move(provider)]() mutable {
        if (self->closed_) return;
        self->provider_ = std::move(provider);
        // The new generation makes a fetch still in progress drop its result, and with it the step
        // that would clear auth_pending_, so the flag is cleared here. authenticate raises it
        // again when the new provider is not empty.
        ++self->provider_generation_;
        self->auth_pending_ = false;
        self->authenticate(false);
    });
}

void ConvexConnection::close() {
    asio::post(strand_, [self = shared_from_this()] { self->shut_down(); });
}

// -- the loop --

void ConvexConnection::spawn(asio::awaitable<void> step) {
    // An exception that escapes the step is discarded, so a step has to handle its own failures.
    asio::co_spawn(strand_, std::move(step), [self = shared_from_this()](std::exception_ptr) {});
}

asio::awaitable<void> ConvexConnection::run() {
    while (!closed_) {
        std::shared_ptr<WebSocket> socket;
        std::exception_ptr failure;
        try {
            socket = co_await WebSocket::connect(endpoint_, socket_options_);
        } catch (...) {
            failure = std::current_exception();
        }
        // close() may have run during the connect. The new socket is not in socket_ yet, so
        // shut_down could not close it.
        if (closed_) {
            if (socket) socket->close();
            co_return;
        }
        // opener_ stays set until the first connection stands, so this failure is the first
        // attempt's and ends the client. Later failures lead to another attempt after back_off.
        if (failure && opener_) {
            opener_->fail(failure);
            shut_down();
            co_return;
        }
        if (failure) {
            on_connect_failed(failure);
        } else {
            if (opener_) std::exchange(opener_, nullptr)->complete(FunctionResult());
            on_connected(socket);
            co_await receive(socket);
        }
        if (!closed_) co_await back_off();
    }
}

void ConvexConnection::on_connected(std::shared_ptr<WebSocket> socket) {
    socket_ = std::move(socket);
    // Numbers start at 1, so the 0 in a new Call matches no connection. Raising the number also
    // makes older write loops and token fetches stop.
    ++serial_;
    connected_ = true;
    healthy_ = false;
    opened_at_ = options_.clock->unix_millis();
    version_ = {};
    query_set_version_ = 0;
    auth_count_ = 0;
    auth_pending_ = false;
    state_requested_ = false;
    outbox_.clear();
    // Connect enters an empty outbox, so it precedes whatever authenticate and flush queue. The
    // first one carries count 0 and InitialConnect; the next carries 1 and the recorded close
    // reason.
    send(sync::encode_connect(session_id_, connection_count_++, last_close_reason_, unix_millis_now()));
    // A fresh token only after the server refused one: every forced refresh rotates the stored sign-in, so a
    // connection that keeps breaking for other reasons must not become a refresh on every attempt.
    authenticate(std::exchange(refresh_token_, false));
    // With a provider, auth_pending_ is now set and this does nothing; fetch_token flushes later.
    // Without one, the waiting calls are queued right away.
    flush();
    spawn(write_loop(socket_, serial_));
}

asio::awaitable<void> ConvexConnection::receive(std::shared_ptr<WebSocket> socket) {
    std::exception_ptr failure;
    std::string reason = "ConnectionLost";
    try {
        // Left by exception: a failed read keeps the reason ConnectionLost, while ConnectionEnded
        // from on_message brings its own. Its handler must stand before the general one, which
        // would lose that reason.
        for (;;) {
            std::string text = co_await socket->read();
            on_message(text);
        }
    } catch (const ConnectionEnded& e) {
        reason = e.reason;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    on_close(failure, reason);
}

void ConvexConnection::on_message(const std::string& text) {
    // No timer watches the age; it is checked as messages arrive and once more in on_close. A
    // connection opened at 5,000 turns healthy with the first message at 15,000 or later.
    if (!healthy_ && options_.clock->unix_millis() - opened_at_ >= kHealthyAfterMillis) on_call_completed();
    sync::ServerMessage message;
    try {
        message = sync::decode_server_message(text);
    } catch (...) {
        throw ConnectionEnded("ProtocolError", "The Convex server sent a malformed message.", std::current_exception());
    }
    if (auto* transition = std::get_if<sync::Transition>(&message)) return on_transition(*transition);
    if (auto* mutation = std::get_if<sync::MutationResponse>(&message)) return on_mutation_response(*mutation);
    if (auto* action = std::get_if<sync::ActionResponse>(&message)) return on_action_response(*action);
    if (auto* auth = std::get_if<sync::AuthError>(&message)) {
        throw ConnectionEnded("AuthError", "The Convex server refused the authentication: " + auth->error);
    }
    if (auto* fatal = std::get_if<sync::FatalError>(&message)) {
        throw ConnectionEnded("FatalError", "The Convex server reported a fatal error: " + fatal->error);
    }
}

void ConvexConnection::on_transition(sync::Transition& transition) {
    // Transitions form a chain: each must start at the version where the last one ended, beginning
    // with the default version of a new connection. After a gap the connection is ended, and the
    // queries still waiting are asked again on the next one.
    if (!(transition.start_version == version_)) {
        throw ConnectionEnded("ProtocolError", "The Convex server's state update does not follow the last one.");
    }
    version_ = transition.end_version;
    std::vector<std::uint32_t> removes;
    for (auto& modification : transition.modifications) {
        if (modification.kind == sync::QueryModification::Kind::removed) continue;
        // A query gets one answer: its first result takes it out of queries_. A later update for
        // the same id, sent before the server handled the removal, finds nothing here and is
        // skipped.
        auto found = queries_.find(modification.query_id);
        if (found == queries_.end()) continue;
        CallPtr call = found->second;
        queries_.erase(found);
        if (call->sent_on == serial_) removes.push_back(call->id);
        call->pending->complete(result_of(std::move(modification.outcome)));
        on_call_completed();
    }
    if (!removes.empty()) send_query_changes({}, removes);
    complete_mutations();
}

void ConvexConnection::on_mutation_response(sync::MutationResponse& response) {
    // The entry is gone if the caller abandoned the request. The kind is checked too, because
    // mutations and actions share requests_ and its ids.
    auto found = requests_.find(response.request_id);
    if (found == requests_.end() || found->second->kind != ConvexCallKind::mutation) return;
    CallPtr call = found->second;
    // A failed mutation has no effects to wait for, and one whose timestamp version_ has reached
    // is already visible. Otherwise the result is held: with version_.ts at 100 and a response at
    // 120, the caller waits for a transition that ends at 120 or later.
    if (!response.outcome.success || !response.ts || *response.ts <= version_.ts) {
        requests_.erase(found);
        call->pending->complete(result_of(std::move(response.outcome)));
        on_call_completed();
        return;
    }
    call->awaiting_ts = response.ts;
    call->held = result_of(std::move(response.outcome));
}

void ConvexConnection::on_action_response(sync::ActionResponse& response) {
    auto found = requests_.find(response.request_id);
    if (found == requests_.end() || found->second->kind != ConvexCallKind::action) return;
    CallPtr call = found->second;
    requests_.erase(found);
    call->pending->complete(result_of(std::move(response.outcome)));
    on_call_completed();
}

// A healthy connection: the back-off starts over and earlier failures no longer explain a wait.
void ConvexConnection::on_call_completed() {
    if (healthy_) return;
    healthy_ = true;
    backoff_ = options_.initial_backoff;
    last_failure_ = nullptr;
    for (auto* calls : {&queries_, &requests_}) {
        for (auto& [id, call] : *calls)
            call->pending->note_connection_failure(nullptr);
    }
}

// Queries and unsent or unanswered mutations wait for the next connection (the server applies a mutation once
// per session and request id). An action already written may have run: it fails at once, since sending it again
// could run it twice.
void ConvexConnection::on_close(std::exception_ptr failure, std::string reason) {
    // Must come before on_failure: turning healthy clears last_failure_ and resets the back-off,
    // so a long-lived connection that breaks starts again from the initial pause and the new
    // failure is recorded afterwards.
    if (!healthy_ && options_.clock->unix_millis() - opened_at_ >= kHealthyAfterMillis) on_call_completed();
    connected_ = false;
    socket_->close();
    socket_.reset();
    outbox_.clear();
    outbox_signal_.cancel();
    if (closed_) return;
    refresh_token_ = reason == "AuthError";
    last_close_reason_ = std::move(reason);
    for (auto it = requests_.begin(); it != requests_.end();) {
        CallPtr call = it->second;
        // written_on decides, not sent_on. With serial_ at 3, an action with sent_on 3 and
        // written_on 0 was still in the outbox, so it stays and the next flush sends it; with
        // written_on 3 it fails here.
        if (call->kind == ConvexCallKind::action && call->written_on == serial_) {
            it = requests_.erase(it);
            call->pending->fail(std::make_exception_ptr(
                ConvexConnectionLost("connection lost while the action was in flight", failure)));
        } else {
            ++it;
        }
    }
    on_failure(failure);
    log::warn(kNetTarget, "The Convex connection ended; reconnecting.", {{"error", failure}});
}

void ConvexConnection::on_connect_failed(std::exception_ptr failure) {
    on_failure(failure);
    log::warn(kNetTarget, "Could not reconnect to Convex.", {{"error", failure}});
}

// Every waiting call learns why it still waits.
void ConvexConnection::on_failure(std::exception_ptr failure) {
    last_failure_ = failure;
    for (auto* calls : {&queries_, &requests_}) {
        for (auto& [id, call] : *calls)
            call->pending->note_connection_failure(failure);
    }
}

// Waits a random part of the current back-off, which doubles up to its cap for the next time.
asio::awaitable<void> ConvexConnection::back_off() {
    // With an initial back-off of 1,000 ms and a cap of 5,000, successive failures draw a pause
    // from 0 up to 1,000, then 2,000, 4,000 and 5,000. on_call_completed restores the initial
    // value.
    std::chrono::milliseconds ceiling = backoff_;
    backoff_ = std::min(backoff_ * 2, options_.max_backoff);
    std::chrono::milliseconds pause;
    if (options_.pick_pause) {
        pause = options_.pick_pause(ceiling);
    } else {
        std::uniform_int_distribution<std::int64_t> jitter(0, ceiling.count());
        pause = std::chrono::milliseconds(jitter(random_));
    }
    try {
        co_await options_.clock->sleep(pause);
    } catch (...) {
        // Cut short by close(); the loop ends.
    }
}

asio::awaitable<void> ConvexConnection::write_loop(std::shared_ptr<WebSocket> socket, std::uint64_t serial) {
    // Testing the serial as well as connected_ stops a loop that wakes after a newer connection
    // has replaced its own; otherwise two loops would take from the same outbox.
    while (connected_ && serial_ == serial) {
        if (outbox_.empty()) {
            boost::system::error_code ignored;
            // The timer is a wake-up signal: it practically does not expire, and send or on_close
            // cancels it. No message slips in between the empty check and the wait, because both
            // run on the strand without suspending.
            outbox_signal_.expires_at(asio::steady_timer::time_point::max());
            co_await outbox_signal_.async_wait(asio::redirect_error(kAwait, ignored));
            continue;
        }
        // Taken out before the write suspends, since on_close may clear the outbox meanwhile.
        Outgoing next = std::move(outbox_.front());
        outbox_.pop_front();
        // Marked before the write starts, because a write that fails may still have delivered the
        // action.
        if (next.request) next.request->written_on = serial;
        try {
            co_await socket->write(next.text);
        } catch (...) {
            // The read side sees the closed socket and ends the connection.
            if (serial_ == serial) socket->close();
            co_return;
        }
    }
}

// -- authentication --

void ConvexConnection::authenticate(bool force_refresh) {
    if (!provider_) return;
    // Holds flush back so that calls do not overtake the token. The generation and serial are
    // passed as they stand now, for fetch_token to compare once the provider has finished.
    auth_pending_ = true;
    spawn(fetch_token(provider_, force_refresh, provider_generation_, serial_));
}

asio::awaitable<void> ConvexConnection::fetch_token(TokenProvider provider, bool force_refresh,
                                                    std::uint64_t generation, std::uint64_t serial) {
    std::optional<std::string> token;
    std::exception_ptr failure;
    try {
        token = co_await provider(force_refresh);
    } catch (...) {
        failure = std::current_exception();
    }
    // The provider may have finished elsewhere: come back to the strand before touching state.
    co_await asio::post(strand_, kAwait);
    // A stale result leaves auth_pending_ alone, since the flag may by now belong to the fetch of
    // a newer provider or connection.
    if (closed_ || generation != provider_generation_ || serial != serial_) co_return;
    auth_pending_ = false;
    if (failure) {
        log::warn(kTarget, "The Convex token provider failed; continuing without authentication.",
                  {{"error", failure}});
    }
    if (token && connected_) {
        send(sync::encode_authenticate(*token, auth_count_++));
        state_requested_ = true;
    }
    // Also reached without a token, in which case the calls held back go out unauthenticated.
    flush();
}

// -- calls --

void ConvexConnection::add(CallPtr call) {
    if (closed_) {
        call->pending->fail(closed_error());
        return;
    }
    if (last_failure_) call->pending->note_connection_failure(last_failure_);
    if (call->kind == ConvexCallKind::query) {
        call->id = next_query_id_++;
        queries_.emplace(call->id, call);
    } else {
        // Ids are not restarted on reconnect and a call keeps its own, so a resent mutation
        // carries the id the server may already have seen.
        call->id = next_request_id_++;
        requests_.emplace(call->id, call);
    }
    flush();
}

void ConvexConnection::remove(const std::shared_ptr<PendingCall>& pending) {
    auto same = [&](const auto& entry) { return entry.second->pending == pending; };
    if (auto query = std::find_if(queries_.begin(), queries_.end(), same); query != queries_.end()) {
        CallPtr call = query->second;
        queries_.erase(query);
        // serial_ keeps the ended connection's number until the next one stands, so connected_ is
        // needed to tell whether the server still holds this query.
        if (connected_ && call->sent_on == serial_) send_query_changes({}, {call->id});
        return;
    }
    if (auto request = std::find_if(requests_.begin(), requests_.end(), same); request != requests_.end()) {
        // Nothing is recalled: text already queued still goes out, its Outgoing keeping the call
        // alive, and the answer then finds no entry.
        requests_.erase(request);
    }
}

// Sends every call not yet sent on this connection: the queries in one change of the query set, then the
// requests in the order they were made.
void ConvexConnection::flush() {
    if (!ready()) return;
    std::vector<sync::QueryAdd> adds;
    for (auto& [id, call] : queries_) {
        if (call->sent_on == serial_) continue;
        adds.push_back({id, call->name, call->args});
        call->sent_on = serial_;
    }
    // Also when empty: a mutation answered on an earlier connection completes with this one's first state, which
    // nothing else may ask for.
    if (!adds.empty() || (!state_requested_ && awaits_state())) send_query_changes(adds, {});
    for (auto& [id, call] : requests_) {
        if (call->sent_on == serial_ || call->awaiting_ts) continue;
        send(sync::encode_request(call->kind, call->id, call->name, call->args), call);
        call->sent_on = serial_;
    }
}

void ConvexConnection::send(std::string text, CallPtr request) {
    outbox_.push_back({std::make_shared<const std::string>(std::move(text)), std::move(request)});
    outbox_signal_.cancel();
}

void ConvexConnection::send_query_changes(const std::vector<sync::QueryAdd>& adds,
                                          const std::vector<std::uint32_t>& removes) {
    // A change names the version it starts from and the one it produces: the first on a connection
    // goes from 0 to 1, the next from 1 to 2.
    std::uint32_t base = query_set_version_++;
    send(sync::encode_modify_query_set(base, query_set_version_, adds, removes));
    state_requested_ = true;
}

bool ConvexConnection::awaits_state() const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [](const auto& entry) { return entry.second->awaiting_ts.has_value(); });
}

void ConvexConnection::complete_mutations() {
    for (auto it = requests_.begin(); it != requests_.end();) {
        CallPtr call = it->second;
        if (call->awaiting_ts && *call->awaiting_ts <= version_.ts) {
            it = requests_.erase(it);
            call->pending->complete(std::move(call->held));
            on_call_completed();
        } else {
            ++it;
        }
    }
}

void ConvexConnection::shut_down() {
    if (closed_) return;
    // Set first so that steps resuming later see it: add fails new calls, fetch_token drops its
    // token and run leaves its loop.
    closed_ = true;
    auto error = closed_error();
    for (auto& [id, call] : queries_)
        call->pending->fail(error);
    for (auto& [id, call] : requests_)
        call->pending->fail(error);
    queries_.clear();
    requests_.clear();
    if (opener_) std::exchange(opener_, nullptr)->fail(error);
    provider_ = nullptr;
    if (socket_) socket_->close();
    outbox_signal_.cancel();
    // Reaches the loop where there is no socket to close, as during a connect attempt or a
    // back-off pause.
    stop_.emit(asio::cancellation_type::terminal);
}

}  // namespace zantrove
