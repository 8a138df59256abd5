#pragma once

// Where the daemon double serves: the user's local endpoint (a Unix socket; a named pipe on Windows).

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "packages/platform/src/local_socket.hpp"

namespace zantrove::doubles {

// A client's connection, accepted but not yet handed to the event loop: a request that has come whole with the
// connection can be answered at once, without a pass through the loop (a named pipe always goes to the loop).
class Client {
public:
    struct State;
    explicit Client(std::unique_ptr<State> state);
    ~Client();  // closes a connection that was not handed over
    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;

    // Takes in, without waiting, what has arrived: the request line (the bytes before its first line feed) once it
    // is whole. None while it is not, and when the connection has ended or `limit` bytes hold no line feed.
    std::optional<std::string> request_now(std::size_t limit);
    // Writes, without waiting, as much of `bytes` as the connection takes; the count written.
    std::size_t send_now(std::string_view bytes);
    // Ends the connection once its reply is whole.
    void end();
    // Hands the connection to the event loop. Throws when the loop cannot take it (the connection stays here).
    LocalSocket socket();
    // What request_now has received of a line that is not whole yet.
    std::string received();

private:
    std::unique_ptr<State> state_;
};

class Endpoint {
public:
    Endpoint(boost::asio::io_context& io, std::filesystem::path path);
    ~Endpoint();
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Starts serving; fails when another daemon serves the endpoint already.
    void open();
    // The next client's connection; none once the endpoint is closed.
    boost::asio::awaitable<std::optional<Client>> accept();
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

// The client's request: the bytes before its first line feed, `received` being the first of them. None when the
// connection ends or fails first, or when `limit` bytes hold no line feed.
boost::asio::awaitable<std::optional<std::string>> read_request_line(LocalSocket& client, std::size_t limit,
                                                                     std::string received);

// Ends the sending side of a client's connection once its reply is whole, so that the client sees the end at once.
void end_sending(LocalSocket& client);

// The path of this program, for the probe's reply.
std::string self_path();

}  // namespace zantrove::doubles
