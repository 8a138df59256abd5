#pragma once

// Where the daemon double serves: the user's local endpoint (a Unix socket; a named pipe on Windows).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "packages/platform/src/local_socket.hpp"

namespace zantrove::doubles {

class Endpoint {
public:
    Endpoint(boost::asio::io_context& io, std::filesystem::path path);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Starts serving; fails when another daemon serves the endpoint already.
    void open();
    // The next client's connection; none once the endpoint is closed.
    boost::asio::awaitable<std::optional<LocalSocket>> accept();
    // Stops serving and gives the endpoint up (a socket file is removed while it is still ours).
    void close();
    // Whether the endpoint is still this daemon's (a socket file can be removed or replaced by others).
    bool owned() const;

private:
    struct State;
    boost::asio::io_context& io_;
    std::filesystem::path path_;
    std::unique_ptr<State> state_;
};

// The client's request: the bytes before its first line feed. None when the connection ends or fails first, or when
// `limit` bytes hold no line feed.
boost::asio::awaitable<std::optional<std::string>> read_request_line(LocalSocket& client, std::size_t limit);

// Ends the sending side of a client's connection once its reply is whole, so that the client sees the end at once.
void end_sending(LocalSocket& client);

// The path of this program, for the probe's reply.
std::string self_path();

}  // namespace zantrove::doubles
