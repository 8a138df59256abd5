// A daemon "status" request next to the transport's floor, measured in the same run with the same bytes: the request
// line the client writes and the reply the daemon double gives (recorded from the double at start), exchanged by
// plain blocking calls with a server thread that answers at once. The client's figures run its coroutines as a task
// (a strand, as the application's commands do) on a single-threaded io_context, one request per connection.
//
//   BM_RawPingPong                   one byte each way on an open socket: the cost of a wake-up
//   BM_RawConnectPerRequest          connect, write the request, read the reply to its end, close: the floor
//   BM_DaemonStatusRequest           the client: local_request, decoding the reply as a DaemonStatus
//   BM_DaemonStatusUnderLimits       daemon_status as the snapshot runs it: the same under its 5 s and 70 s limits
//   BM_RawConnectToDouble            the floor's exchange with the daemon double: the double's own cost
//   BM_LocalRequestToDouble          the client's request (as BM_DaemonStatusRequest) to the daemon double
//
// The figures are wall-clock times per request. The three client figures pair every request with one exchange of
// the floor, one after the other in the same loop: a shared machine's pace drifts from second to second, and a
// floor measured apart, before them, would set each ratio by the moment it ran. Their time ("Time", manual) is the
// request's alone; the counter "floor" is the mean of the floor's exchanges in the same run, in nanoseconds.

#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "apps/service/src/local_api/client.hpp"
#include "apps/service/src/local_api/daemon_process.hpp"
#include "apps/service/src/local_api/payloads.hpp"
#include "packages/base/src/task_context.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

sockaddr_un address_of(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// The floor's client side: connect, write the whole line, read until the server closes, close.
bool raw_exchange(const sockaddr_un& address, const std::string& line, std::string* reply = nullptr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
              ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    char buffer[4096];
    ssize_t count = 0;
    while (ok && (count = ::read(fd, buffer, sizeof(buffer))) > 0) {
        if (reply != nullptr) reply->append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return ok && count == 0;
}

// A home folder of its own with the daemon double serving its socket, for the whole run.
class Fixture {
public:
    static Fixture& get() {
        static Fixture fixture;
        return fixture;
    }

    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    ~Fixture() {
        if (child_ > 0) {
            ::kill(child_, SIGTERM);
            int status = 0;
            ::waitpid(child_, &status, 0);
        }
        std::filesystem::remove_all(root_);
    }

    bool ready() const { return !status_reply_.empty(); }
    // The double's socket.
    const std::filesystem::path& pipe() const { return pipe_; }
    // The folders of a second home, whose daemon socket the raw server serves.
    const zantrove::Paths& raw_paths() const { return raw_paths_; }
    const std::filesystem::path& raw_pipe() const { return raw_pipe_; }
    // The request line the client writes for "status" and the double's reply to it.
    const std::string& status_line() const { return status_line_; }
    const std::string& status_reply() const { return status_reply_; }

private:
    Fixture() {
        char folder[] = "/tmp/zantrove-bench-XXXXXX";
        ::mkdtemp(folder);
        root_ = folder;
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "run");
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        ::setenv("ZANTROVE_DAEMON_SCRIPT", "", 1);
        pipe_ = zantrove::pipe_name(zantrove::Paths::from_environment());
        std::filesystem::create_directories(root_ / "raw-home");
        raw_paths_ = zantrove::Paths::resolve([this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return (root_ / "raw-home").string();
            if (name == "XDG_RUNTIME_DIR") return (root_ / "run").string();
            return std::nullopt;
        });
        raw_pipe_ = zantrove::pipe_name(raw_paths_);
        status_line_ = zantrove::request_line({zantrove::LocalRequest::Status{}}, std::nullopt);

        std::string program = ZANTROVE_DAEMON_DOUBLE;
        std::string command = "daemon";
        char* argv[] = {program.data(), command.data(), nullptr};
        if (::posix_spawn(&child_, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;
        for (int i = 0; i < 500 && !std::filesystem::exists(pipe_); ++i)
            std::this_thread::sleep_for(10ms);
        std::string reply;
        if (raw_exchange(address_of(pipe_), status_line_, &reply)) status_reply_ = std::move(reply);
    }

    std::filesystem::path root_;
    std::filesystem::path pipe_;
    zantrove::Paths raw_paths_;
    std::filesystem::path raw_pipe_;
    std::string status_line_;
    std::string status_reply_;
    pid_t child_ = -1;
};

// The floor's server: a thread that accepts, reads the request line, writes `reply` and closes, one connection at a
// time, until the object goes.
class RawServer {
public:
    RawServer(std::filesystem::path path, std::string reply)
        : path_(std::move(path)), address_(address_of(path_)), reply_(std::move(reply)) {
        std::filesystem::remove(path_);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof(address_));
        ::listen(listener_, 64);
        thread_ = std::thread([this] { serve(); });
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    ~RawServer() {
        raw_exchange(address_, "q\n");
        thread_.join();
        ::close(listener_);
        std::filesystem::remove(path_);
    }

    const sockaddr_un& address() const { return address_; }

private:
    void serve() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::string line;
            char buffer[4096];
            ssize_t count = 0;
            while (line.find('\n') == std::string::npos && (count = ::read(client, buffer, sizeof(buffer))) > 0)
                line.append(buffer, static_cast<std::size_t>(count));
            if (line == "q\n") {
                ::close(client);
                return;
            }
            if (::write(client, reply_.data(), reply_.size()) < 0) {
                // The client went away; the next one is served all the same.
            }
            ::close(client);
        }
    }

    std::filesystem::path path_;
    sockaddr_un address_;
    std::string reply_;
    int listener_ = -1;
    std::thread thread_;
};

// Runs one request as a task on `io` and waits for it.
template <typename T>
bool run_request(asio::io_context& io, asio::awaitable<T> request) {
    bool ok = false;
    asio::co_spawn(zantrove::task_executor(io.get_executor()), std::move(request),
                   [&ok](std::exception_ptr error, T value) {
                       benchmark::DoNotOptimize(value);
                       ok = !error;
                   });
    io.restart();
    io.run();
    return ok;
}

// The seconds one call of `step` takes on the steady clock.
template <typename Step>
double seconds_of(Step&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration: one exchange of the floor with `floor`, then one request (`make_request()`, run on `io`), each
// timed alone. The request's times are the benchmark's; the floor's mean is its counter "floor".
template <typename MakeRequest>
void paired_with_floor(benchmark::State& state, const RawServer& floor, const std::string& line,
                       MakeRequest make_request) {
    asio::io_context io;
    double floor_seconds = 0;
    for (auto _ : state) {
        bool ok = true;
        floor_seconds += seconds_of([&] { ok = raw_exchange(floor.address(), line); });
        if (!ok) {
            state.SkipWithError("exchange");
            break;
        }
        state.SetIterationTime(seconds_of([&] { ok = run_request(io, make_request()); }));
        if (!ok) {
            state.SkipWithError("request");
            break;
        }
    }
    if (state.iterations() > 0) state.counters["floor"] = 1e9 * floor_seconds / static_cast<double>(state.iterations());
}

asio::awaitable<zantrove::DaemonStatus> status_request(std::filesystem::path pipe) {
    co_return zantrove::read_daemon_status(co_await zantrove::local_request(pipe, {zantrove::LocalRequest::Status{}}));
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
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("the daemon double did not answer");
    RawServer server(fixture.raw_pipe(), fixture.status_reply());
    for (auto _ : state) {
        if (!raw_exchange(server.address(), fixture.status_line())) state.SkipWithError("exchange");
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(fixture.status_line().size() + fixture.status_reply().size()));
}
BENCHMARK(BM_RawConnectPerRequest);

void BM_DaemonStatusRequest(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("the daemon double did not answer");
    RawServer server(fixture.raw_pipe(), fixture.status_reply());
    paired_with_floor(state, server, fixture.status_line(), [&] { return status_request(fixture.raw_pipe()); });
}
BENCHMARK(BM_DaemonStatusRequest)->UseManualTime();

void BM_DaemonStatusUnderLimits(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("the daemon double did not answer");
    RawServer server(fixture.raw_pipe(), fixture.status_reply());
    const zantrove::DaemonSetup setup(fixture.raw_paths(), {});
    paired_with_floor(state, server, fixture.status_line(), [&] { return zantrove::daemon_status(setup, 5s); });
}
BENCHMARK(BM_DaemonStatusUnderLimits)->UseManualTime();

void BM_RawConnectToDouble(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("the daemon double did not answer");
    const sockaddr_un address = address_of(fixture.pipe());
    for (auto _ : state) {
        if (!raw_exchange(address, fixture.status_line())) state.SkipWithError("exchange");
    }
}
BENCHMARK(BM_RawConnectToDouble);

void BM_LocalRequestToDouble(benchmark::State& state) {
    Fixture& fixture = Fixture::get();
    if (!fixture.ready()) return state.SkipWithError("the daemon double did not answer");
    RawServer server(fixture.raw_pipe(), fixture.status_reply());
    paired_with_floor(state, server, fixture.status_line(), [&] { return status_request(fixture.pipe()); });
}
BENCHMARK(BM_LocalRequestToDouble)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
