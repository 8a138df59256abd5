#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "service/local_api/protocol.hpp"
#include "service/platform/local_socket.hpp"

// The client of the daemon's local API: a Unix stream socket per user, one connection per request.
namespace zantrove {

// The time between attempts to connect while every instance of the daemon's socket is busy.
inline constexpr std::chrono::milliseconds kBusyRetryInterval{50};

// The v5 UUID (OID namespace, SHA-1) of the home folder path's bytes as given, lower-case and hyphenated.
std::string pipe_uuid(std::string_view home_path);

// The daemon's socket: "zantrove-{uuid}.sock" in XDG_RUNTIME_DIR when that is set and absolute, else in the private
// state folder. Fails with the home and state folder errors.
std::filesystem::path pipe_name();

// Opens the socket, makes sure the daemon runs as our user before a byte is written, and writes the request line.
// Failures: "Could not connect to the local daemon at {}.", "Could not identify the Unix socket daemon process.",
// "Rejected the Unix socket daemon before sending request data.", the request line's serialization errors and
// "Failed to send the request to the local zantrove daemon." (each over its cause).
boost::asio::awaitable<LocalSocket> connect_and_send(const std::filesystem::path& pipe, const LocalRequest& request);

// Succeeds when the socket's server runs as the effective user of this process; otherwise "Unix socket peer process
// {pid} belongs to a different Linux user.".
void verify_pipe_peer(const PeerCredentials& peer);

// True when some failure of the chain is an I/O error of kind not-found or connection-refused: no daemon listens.
bool is_daemon_unreachable(const std::exception_ptr& error);

}  // namespace zantrove
