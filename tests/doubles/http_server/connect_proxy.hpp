#pragma once

// A stand-in for an http proxy on 127.0.0.1: it answers CONNECT requests and tunnels each one to a fixed backend
// on 127.0.0.1 (whatever host the request names), or refuses them with a status. Records every request head.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tests/doubles/http_server/http_double.hpp"

namespace zantrove::testing {

class ConnectProxy {
public:
    explicit ConnectProxy(std::uint16_t backend_port, std::optional<std::uint16_t> refuse_with = std::nullopt);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    std::uint16_t port() const;
    // Method, target and headers of each request (no body).
    std::vector<RecordedRequest> requests() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zantrove::testing
