#pragma once

// A stand-in for a Convex deployment: the part of the WebSocket sync protocol our client speaks, on 127.0.0.1 over
// plain ws (the client allows that to a loopback host in builds with development overrides) or, given a
// certificate, over wss. It runs on its own
// thread, answers functions from per-test scripts, records what arrives, and stops when destroyed.
//
//   ConvexDouble convex;
//   convex.on("users:me", [](const ConvexCall& call) { return ConvexReply::of({{"id", "u1"}, ...}); });
//   convex.enqueue("users:me", ConvexReply::drop());    // the first call drops the connection instead
//   convex.reject_token("expired");                      // Authenticate with it gets AuthError and a close
//   ... ConvexClient::open(executor, convex.url()) ...
//   convex.calls(); convex.authentications(); convex.messages();
//
// Protocol: Connect, Authenticate (baseVersion = Authenticates before it on the connection; a token accepted raises
// the identity version), ModifyQuerySet (baseVersion = the last newVersion, from 0; a result for every added query
// whose reply is not held back, QueryRemoved for removals), Mutation (run one at a time; MutationResponse with a
// timestamp, then a Transition that reaches it; a request id the session sent before is not run again: its first
// answer is repeated), Action (run concurrently, every time it arrives; ActionResponse). Every Transition starts
// at the previous one's end, from {0, 0, ts 0}. A version mismatch or a malformed message gets FatalError and a
// close. A function without a script answers the error "Could not find public function for '{path}'".

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/service/src/convex/call_kind.hpp"
#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

// What a scripted function answers. Values and error data are Convex JSON.
struct ConvexReply {
    enum class Kind : std::uint8_t { value, error, application_error, drop_connection, fatal_error, hold };

    Kind kind = Kind::value;
    nlohmann::ordered_json value;  // the value, or the error data
    std::string message;           // the error message
    std::chrono::milliseconds delay{0};
    // A query's answer comes in a Transition whose start does not follow the previous one (its timestamp differs).
    bool unchained = false;
    // A mutation's Transition (the one that reaches its timestamp) comes this long after its MutationResponse.
    std::chrono::milliseconds transition_delay{0};
    // A mutation's connection is closed right after its MutationResponse, before the Transition.
    bool drop_before_transition = false;

    static ConvexReply of(nlohmann::ordered_json value);
    static ConvexReply error(std::string message);
    static ConvexReply application_error(std::string message, nlohmann::ordered_json data);
    // Closes the connection (no WebSocket close handshake) instead of answering.
    static ConvexReply drop();
    // Sends FatalError (with the message) and closes the connection instead of answering.
    static ConvexReply fatal(std::string message);
    // Never answers.
    static ConvexReply hold();
    ConvexReply after(std::chrono::milliseconds wait) const;
    ConvexReply out_of_chain() const;
    ConvexReply transition_after(std::chrono::milliseconds wait) const;
    ConvexReply dropped_before_transition() const;
};

struct ConvexCall {
    ConvexCallKind type = ConvexCallKind::query;
    std::string path;
    nlohmann::ordered_json args;       // the argument object
    std::optional<std::string> token;  // the connection's accepted token, if any
    std::uint64_t connection = 0;      // 1 for the first connection, and so on
};

struct ConvexAuthentication {
    std::string token;
    bool accepted = false;
    std::uint64_t connection = 0;
};

struct ConvexMessage {
    nlohmann::ordered_json message;
    std::uint64_t connection = 0;
};

class ConvexDouble {
public:
    using Handler = std::function<ConvexReply(const ConvexCall&)>;

    struct Options {
        std::uint16_t port = 0;
        // WebSocket ping frames at this interval on every connection (zero: none).
        std::chrono::milliseconds ping_interval{0};
        // Serve wss with this certificate (tests trust it through ConvexClientOptions::extra_ca_file).
        std::optional<TlsIdentity> tls;
    };

    ConvexDouble();
    explicit ConvexDouble(Options options);
    ~ConvexDouble();
    ConvexDouble(const ConvexDouble&) = delete;
    ConvexDouble& operator=(const ConvexDouble&) = delete;

    std::uint16_t port() const;
    // The deployment address: "http://127.0.0.1:PORT" ("https" with TLS).
    std::string url() const;

    // Answers every call of the function (after the queued replies are used up).
    void on(const std::string& path, Handler handler);
    void on(const std::string& path, ConvexReply reply);
    // Replies used once each, in order, before the handler.
    void enqueue(const std::string& path, ConvexReply reply);

    // Tokens refused with AuthError (and a close). All others are accepted.
    void reject_token(const std::string& token);
    // While true, upgrade requests are refused with HTTP 503 (an outage).
    void set_refusing(bool refusing);
    // Closes every open connection at once, without a close handshake.
    void drop_connections();

    std::vector<ConvexCall> calls() const;
    std::vector<ConvexCall> calls_to(const std::string& path) const;
    std::vector<ConvexAuthentication> authentications() const;
    // Every message a client sent, parsed, in order of arrival.
    std::vector<ConvexMessage> messages() const;
    // Connections upgraded to WebSocket so far; pongs received for the double's pings.
    std::uint64_t connections() const;
    // Upgrade requests refused while set_refusing(true) held.
    std::uint64_t refused_upgrades() const;
    // Connections open right now.
    std::uint64_t open_connections() const;
    std::uint64_t pongs() const;
    // The CPU-time clock of the thread that serves every connection: a benchmark takes the backend's share out of
    // its process's time with it.
    clockid_t cpu_clock() const;

    // Polls `condition` until it holds or `limit` passes; the result of the last poll.
    bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const;

    // Blocks until stop() (the executable's main thread).
    void wait();
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace zantrove::testing
