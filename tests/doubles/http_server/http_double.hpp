#pragma once

// A small scripted HTTP(S) server for test doubles of outside services. It listens on 127.0.0.1 (port 0 by
// default: the system picks one), runs on its own thread, records every request and answers from per-path
// queues of scripted replies, then from a handler, else 404. It stops when destroyed.
//
//   HttpDouble server;
//   server.enqueue("/user_management/authenticate", {.status = 503, .body = "{}"});
//   ... client sends to server.base_url() + "/user_management/authenticate" ...
//   server.requests()   // what arrived, in order

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zantrove::testing {

struct ScriptedReply {
    std::uint16_t status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Wait this long after the request arrived before answering.
    std::chrono::milliseconds delay{0};
    // Announce the whole body, send only this many bytes of it, then close the connection.
    std::optional<std::size_t> cut_body_after;
};

struct RecordedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point received;

    std::string path() const;  // the target without its query
    std::optional<std::string> header(std::string_view name) const;
};

// A certificate and its key, PEM. Tests trust the certificate itself.
struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
};

// A fresh self-signed certificate (EC P-256, valid for a day) for the given DNS names and IP addresses.
TlsIdentity make_self_signed_identity(const std::vector<std::string>& dns_names,
                                      const std::vector<std::string>& ip_addresses);

class HttpDouble {
public:
    using Handler = std::function<std::optional<ScriptedReply>(const RecordedRequest&)>;

    struct Options {
        std::uint16_t port = 0;
        std::optional<TlsIdentity> tls;
    };

    HttpDouble();
    explicit HttpDouble(Options options);
    ~HttpDouble();
    HttpDouble(const HttpDouble&) = delete;
    HttpDouble& operator=(const HttpDouble&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    std::string base_url() const;

    // Replies for one path (query ignored), used once each in order.
    void enqueue(const std::string& path, ScriptedReply reply);
    // Asked for requests without a queued reply; none gives 404.
    void set_handler(Handler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    void clear_requests();

    // Blocks until the server stops by itself (never for in-process use) or `stop` is called elsewhere.
    void wait();
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zantrove::testing
