// A request round trip to the daemon double next to the transport's floor, measured in the same run: a one-byte
// ping-pong on an open Unix socket, and a connect-write-read-close exchange with a server that answers at once.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "apps/service/src/local_api/client.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

void BM_RawPingPong(benchmark::State& state) {
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    std::thread echo([fd = pair[1]] {
        char byte;
        while (::read(fd, &byte, 1) == 1) {
            if (::write(fd, &byte, 1) != 1) break;
        }
    });
    char byte = 'p';
    for (auto _ : state) {
        if (::write(pair[0], &byte, 1) != 1 || ::read(pair[0], &byte, 1) != 1) state.SkipWithError("ping-pong");
    }
    ::shutdown(pair[0], SHUT_RDWR);
    echo.join();
    ::close(pair[0]);
    ::close(pair[1]);
}
BENCHMARK(BM_RawPingPong);

void BM_RawConnectPerRequest(benchmark::State& state) {
    char folder[] = "/tmp/zantrove-bench-XXXXXX";
    ::mkdtemp(folder);
    const std::filesystem::path path = std::filesystem::path(folder) / "raw.sock";
    const sockaddr_un address = address_of(path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    ::listen(listener, 64);
    std::thread server([listener] {
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) return;
            char buffer[512];
            const ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n == 1 && buffer[0] == 'q') {
                ::close(client);
                return;
            }
            const char reply[] = "{\"status\":\"ok\",\"data\":null}\n";
            if (::write(client, reply, sizeof(reply) - 1) < 0) {
            }
            ::close(client);
        }
    });
    const std::string line = "{\"command\":\"probe\",\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n";
    for (auto _ : state) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (::write(fd, line.data(), line.size()) < 0) state.SkipWithError("write");
        char buffer[512];
        while (::read(fd, buffer, sizeof(buffer)) > 0) {
        }
        ::close(fd);
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    if (::write(fd, "q", 1) < 0) {
    }
    ::close(fd);
    server.join();
    ::close(listener);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_RawConnectPerRequest);

void BM_LocalRequestToDouble(benchmark::State& state) {
    char folder[] = "/tmp/zantrove-bench-XXXXXX";
    ::mkdtemp(folder);
    const std::filesystem::path root(folder);
    std::filesystem::create_directories(root / "home");
    std::filesystem::create_directories(root / "run");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("ZANTROVE_DAEMON_SCRIPT", "", 1);
    std::string program = ZANTROVE_DAEMON_DOUBLE;
    std::string command = "daemon";
    char* argv[] = {program.data(), command.data(), nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("cannot start the daemon double");
        return;
    }
    const std::filesystem::path pipe = zantrove::pipe_name(zantrove::Paths::from_environment());
    for (int i = 0; i < 500 && !std::filesystem::exists(pipe); ++i)
        std::this_thread::sleep_for(10ms);

    asio::io_context io;
    for (auto _ : state) {
        auto done =
            asio::co_spawn(io, zantrove::local_request(pipe, {zantrove::LocalRequest::Probe{}}), asio::use_future);
        io.restart();
        io.run();
        benchmark::DoNotOptimize(done.get());
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LocalRequestToDouble);

}  // namespace

BENCHMARK_MAIN();
