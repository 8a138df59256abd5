#pragma once

// The one WebSocket connection behind every clone of a ConvexClient, and the calls waiting on it.
//
//   auto connection = std::make_shared<ConvexConnection>(io, endpoint, socket_options, options);
//   connection->start(opened);                       // `opened` learns how the first attempt went
//   connection->submit(ConvexCallKind::query, "users:me", {}, call);
//   connection->close();                             // fails whatever still waits
//
// Its life is a loop of named steps: connect, on_connected (Connect, authentication, every call not yet sent),
// on_message for each server message, on_close when the connection ends, back_off before the next attempt. Every
// step and all of the state run on one strand; the public operations post to it and return at once.

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "apps/service/src/convex/call_kind.hpp"
#include "apps/service/src/convex/client.hpp"
#include "apps/service/src/convex/pending_call.hpp"
#include "apps/service/src/convex/sync_protocol.hpp"
#include "apps/service/src/net/web_socket.hpp"

namespace zantrove {

class ConvexConnection : public std::enable_shared_from_this<ConvexConnection> {
public:
    // `io`: an io_context's executor; the connection makes its own strand on it.
    ConvexConnection(boost::asio::any_io_executor io, std::shared_ptr<const WebSocketEndpoint> endpoint,
                     std::shared_ptr<const WebSocketOptions> socket_options, ConvexClientOptions options);
    ConvexConnection(const ConvexConnection&) = delete;
    ConvexConnection& operator=(const ConvexConnection&) = delete;

    // Starts the loop. `opened` completes once the first connection stands, or fails with the first attempt's
    // failure (the connection is then closed).
    void start(std::shared_ptr<PendingCall> opened);
    // Sends the call when the connection is ready and completes `call` with its outcome.
    void submit(ConvexCallKind kind, std::string name, ConvexArgs args, std::shared_ptr<PendingCall> call);
    // The caller stopped waiting: the call is forgotten (a live query leaves the server's set).
    void abandon(std::shared_ptr<PendingCall> call);
    void set_token_provider(TokenProvider provider);
    // Fails every waiting call with "The Convex client was closed." and ends the connection for good.
    void close();

private:
    struct Call;
    using CallPtr = std::shared_ptr<Call>;
    struct Outgoing {
        std::shared_ptr<const std::string> text;
        CallPtr request;  // the mutation or action the text carries, if any
    };

    // -- the steps of the loop --
    boost::asio::awaitable<void> run();
    void on_connected(std::shared_ptr<WebSocket> socket);
    boost::asio::awaitable<void> receive(std::shared_ptr<WebSocket> socket);
    void on_message(const std::string& text);
    void on_transition(convex_sync::Transition& transition);
    void on_mutation_response(convex_sync::MutationResponse& response);
    void on_action_response(convex_sync::ActionResponse& response);
    void on_close(std::exception_ptr failure, std::string reason);
    void on_connect_failed(std::exception_ptr failure);
    void on_failure(std::exception_ptr failure);
    void on_call_completed();
    boost::asio::awaitable<void> back_off();
    boost::asio::awaitable<void> write_loop(std::shared_ptr<WebSocket> socket, std::uint64_t serial);

    // -- authentication --
    void authenticate(bool force_refresh);
    boost::asio::awaitable<void> fetch_token(TokenProvider provider, bool force_refresh, std::uint64_t generation,
                                             std::uint64_t serial);

    // -- calls --
    void add(CallPtr call);
    void remove(const std::shared_ptr<PendingCall>& pending);
    void flush();
    void send(std::string text, CallPtr request = nullptr);
    void send_query_changes(const std::vector<convex_sync::QueryAdd>& adds, const std::vector<std::uint32_t>& removes);
    void complete_mutations();
    bool awaits_state() const;
    void shut_down();
    bool ready() const { return connected_ && !auth_pending_; }
    void spawn(boost::asio::awaitable<void> step);

    const boost::asio::any_io_executor strand_;
    const ConvexClientOptions options_;
    const std::shared_ptr<const WebSocketEndpoint> endpoint_;
    const std::shared_ptr<const WebSocketOptions> socket_options_;
    const std::string session_id_;
    boost::asio::cancellation_signal stop_;  // ends the loop's current wait when the connection is closed

    bool closed_ = false;
    std::shared_ptr<PendingCall> opener_;

    // The current connection.
    std::shared_ptr<WebSocket> socket_;
    std::uint64_t serial_ = 0;  // counts connections; a call remembers the one it was sent on
    bool connected_ = false;
    bool healthy_ = false;  // a call completed on it, or it stayed open long enough
    double opened_at_ = 0;  // the clock's Unix milliseconds
    convex_sync::StateVersion version_;
    std::uint32_t query_set_version_ = 0;
    std::uint32_t auth_count_ = 0;
    bool auth_pending_ = false;
    bool state_requested_ = false;  // a query set change or an authentication was sent, so a Transition follows
    std::deque<Outgoing> outbox_;
    boost::asio::steady_timer outbox_signal_;

    // Across connections.
    std::uint32_t connection_count_ = 0;
    std::string last_close_reason_ = "InitialConnect";
    std::exception_ptr last_failure_;  // since the last healthy connection
    bool refresh_token_ = false;       // the last connection ended with AuthError
    TokenProvider provider_;
    std::uint64_t provider_generation_ = 0;
    std::chrono::milliseconds backoff_;
    std::mt19937_64 random_;
    std::uint32_t next_query_id_ = 0;
    std::uint32_t next_request_id_ = 0;
    std::map<std::uint32_t, CallPtr> queries_;
    std::map<std::uint32_t, CallPtr> requests_;  // mutations and actions share one counter
};

}  // namespace zantrove
