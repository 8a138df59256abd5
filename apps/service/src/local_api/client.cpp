#include "service/local_api/client.hpp"

#include <cstdlib>
#include <system_error>

#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <unistd.h>

#include "base/error.hpp"
#include "service/diagnostics/trace.hpp"
#include "service/platform/fs.hpp"

namespace zantrove {

namespace asio = boost::asio;

namespace {

bool unreachable_code(const std::error_code& code) {
    return code == std::errc::no_such_file_or_directory || code == std::errc::connection_refused;
}

}  // namespace

std::string pipe_uuid(std::string_view home_path) {
    boost::uuids::name_generator_sha1 generate(boost::uuids::ns::oid());
    return boost::uuids::to_string(generate(home_path.data(), home_path.size()));
}

std::filesystem::path pipe_name() {
    const std::string file = "zantrove-" + pipe_uuid(home_dir().native()) + ".sock";
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && runtime_dir[0] == '/') return std::filesystem::path(runtime_dir) / file;
    return state_dir() / file;
}

void verify_pipe_peer(const PeerCredentials& peer) {
    if (peer.uid != ::geteuid()) {
        throw Error("Unix socket peer process " + std::to_string(peer.pid) + " belongs to a different Linux user.");
    }
}

asio::awaitable<LocalSocket> connect_and_send(const std::filesystem::path& pipe, const LocalRequest& request) {
    std::optional<LocalSocket> connected;
    try {
        connected.emplace(co_await connect_local_socket(pipe, kBusyRetryInterval));
    } catch (...) {
        rethrow_with("Could not connect to the local daemon at " + pipe.string() + ".");
    }
    LocalSocket socket = std::move(*connected);

    PeerCredentials peer;
    try {
        peer = peer_credentials(socket);
    } catch (...) {
        rethrow_with("Could not identify the Unix socket daemon process.");
    }
    try {
        verify_pipe_peer(peer);
    } catch (...) {
        rethrow_with("Rejected the Unix socket daemon before sending request data.");
    }

    const std::string line = request_line(request, current_trace_id());
    try {
        co_await write_all(socket, line);
    } catch (...) {
        rethrow_with("Failed to send the request to the local zantrove daemon.");
    }
    co_return socket;
}

bool is_daemon_unreachable(const std::exception_ptr& error) {
    return any_in_chain(error, [](const std::exception& e) {
        if (const auto* io = dynamic_cast<const IoError*>(&e)) return unreachable_code(io->code());
        if (const auto* system = dynamic_cast<const std::system_error*>(&e)) return unreachable_code(system->code());
        return false;
    });
}

}  // namespace zantrove
