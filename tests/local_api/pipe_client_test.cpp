// The daemon link's client on Windows: the named pipe of the home folder, the peer check before any byte, and
// requests to the daemon double serving its pipe.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <windows.h>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/client.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/json_value.hpp"
#include "packages/platform/src/process.hpp"
#include "packages/platform/src/win32.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/temp_dir.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::run_sync;
using testing::TempDir;

// Derives the name through the same Paths and pipe_name calls that the client code offers, from
// the given USERPROFILE instead of the one of the user running the tests.
fs::path pipe_of_home(const std::string& home) {
    return pipe_name(Paths::resolve(testing::environment_of({{"USERPROFILE", home}})));
}

std::string chain_of(const std::exception_ptr& error) {
    return render_chain(error);
}

// The home text is hashed without being normalised: a different letter case or a trailing
// backslash gives a different UUID, even though Windows treats the folders as the same. Client and
// daemon must therefore see the same spelling to meet on one pipe. The last case checks that
// non-ASCII names are hashed as UTF-8.
TEST(PipeName, IsThePipeOfTheV5UuidOfTheHomeFolderAsWritten) {
    struct Case {
        const char* home;
        const char* uuid;
    };
    // Expected values from an independent RFC 4122 implementation (OID namespace, the UTF-8 bytes).
    const Case cases[] = {
        {"C:\\Users\\ann", "c8602be9-2ef9-5b17-889a-e56a95898cb5"},
        {"C:\\Users\\Ann", "b09b04fd-c71a-5621-98af-2d88c0cf7be2"},
        {"C:\\Users\\ann\\", "5ee03814-10a4-57b9-bc66-af504c7d436c"},
        {"C:\\Users\\Jos\xc3\xa9", "39e839ef-c24b-5d59-b8e7-cdac6a5d5864"},
    };
    for (const Case& c : cases) {
        // Going through fs::path widens the UUID, because native() is a wide string on Windows.
        EXPECT_EQ(pipe_of_home(c.home).native(), L"\\\\.\\pipe\\zantrove-" + fs::path(c.uuid).native()) << c.home;
    }
}

// The fresh temporary home gives a pipe name that no daemon is serving.
TEST(LocalRequest, WithoutADaemonTheConnectFailsAsUnreachable) {
    TempDir home;
    const fs::path pipe = pipe_of_home(win32::narrow(home.path().native()));
    asio::io_context io;
    std::exception_ptr failure;
    try {
        run_sync(io, local_request_with_timeout(pipe, {LocalRequest::Status{}}));
    } catch (...) {
        // The exception is kept as a pointer because it is examined twice, once as text and once
        // by is_daemon_unreachable. If the request succeeded it would stay null, and the ASSERT
        // below would stop the test.
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    const std::string chain = chain_of(failure);
    EXPECT_TRUE(chain.starts_with("Could not connect to the local daemon at " + win32::narrow(pipe.native()) + ".: "))
        << chain;
    // Error 2 is the Windows code for a file that was not found. Only the start and end of the
    // chain are compared, which leaves out the system's own description in between.
    EXPECT_TRUE(chain.ends_with("(os error 2)")) << chain;
    EXPECT_TRUE(is_daemon_unreachable(failure));
}

TEST(ConnectAndSend, APipeServedByAnotherUserIsRefusedBeforeAnyByte) {
    // Wine runs every process as one user: the server is this test, and the client expects another user's SID.
    const std::wstring name = L"\\\\.\\pipe\\zantrove-test-peer-" + std::to_wstring(::GetCurrentProcessId());
    // The pipe exists before the client starts, so the connect cannot miss it. It allows a single
    // instance and blocks on reads, which suits the one server thread below.
    const HANDLE instance = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(instance, INVALID_HANDLE_VALUE);
    // Starts at -1 so that a server which never finished counting is not mistaken for one that
    // received nothing.
    std::atomic<long> received = -1;
    std::thread server([&] {
        ::ConnectNamedPipe(instance, nullptr);
        // The client may connect before this thread gets to ConnectNamedPipe, which then reports
        // failure although the pipe is connected, so its result is not checked. The read loop ends
        // when the client closes its end.
        long total = 0;
        char buffer[256];
        DWORD count = 0;
        while (::ReadFile(instance, buffer, sizeof(buffer), &count, nullptr) && count > 0)
            total += static_cast<long>(count);
        received = total;
    });
    asio::io_context io;
    std::string chain;
    try {
        // The last argument is the SID expected of the server's process. It is a made-up one, so
        // the check has to fail against the user running this test.
        run_sync(io, connect_and_send(name, {LocalRequest::Status{}}, "S-1-5-21-1111-2222-3333-1001"));
    } catch (...) {
        chain = chain_of(std::current_exception());
    }
    // Joining first makes the byte count final and ensures that the thread no longer uses the
    // handle when it is closed.
    server.join();
    ::CloseHandle(instance);
    EXPECT_EQ(chain, "Rejected the named pipe daemon before sending request data.: Named pipe peer process " +
                         std::to_string(::GetCurrentProcessId()) + " belongs to a different Windows user.");
    EXPECT_EQ(received, 0);
}

// Our environment with these variables replaced.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& replaced) {
    std::vector<std::string> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    // The block is a run of null-terminated strings closed by an empty one, so each step skips the
    // text and its terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::string text = win32::narrow(entry);
        bool kept = true;
        // The "=" is part of the comparison, so replacing USERPROFILE does not also drop a longer
        // name that merely begins with it.
        for (const auto& [name, value] : replaced)
            kept = kept && !text.starts_with(name + "=");
        if (kept) entries.push_back(text);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : replaced)
        entries.push_back(name + "=" + value);
    return entries;
}

// The daemon double serving the pipe of a private home folder, started with a script.
class DaemonDouble : public ::testing::Test {
protected:
    // Returns once the double has answered a probe, so a test can send requests straight away. The
    // script file is written before the process is spawned, and the retries sleep for up to 200
    // times 50 ms, or 10 seconds, besides the time the requests take.
    void start(const std::string& script) {
        testing::write_file(home_ / "script.json", script);
        SpawnOptions options;
        options.program = ZANTROVE_DAEMON_DOUBLE;
        options.args = {"daemon"};
        // The child gets the same home text from which pipe_ was computed, which is what makes
        // both sides arrive at one pipe name.
        options.env = environment_with(
            {{"USERPROFILE", home_text_}, {"ZANTROVE_DAEMON_SCRIPT", win32::narrow((home_ / "script.json").native())}});
        options.in = Stdio::null();
        options.new_session = true;
        daemon_ = spawn_process(options);
        // Until the double serves its pipe, there is no daemon.
        for (int attempt = 0; attempt < 200; ++attempt) {
            try {
                request({LocalRequest::Probe{}});
                return;
            } catch (...) {
                // Only an unreachable daemon is worth another try. A different error, or a child
                // that has already exited, ends the wait at once.
                ASSERT_TRUE(is_daemon_unreachable(std::current_exception())) << chain_of(std::current_exception());
                ASSERT_FALSE(daemon_.try_wait());
                std::this_thread::sleep_for(50ms);
            }
        }
        FAIL() << "the daemon double did not serve its pipe";
    }

    json::Value request(LocalRequest sent) {
        return run_sync(io_, local_request_with_timeout(pipe_, std::move(sent), 10s));
    }

    StreamItem next(LocalStream& stream, StreamInterval& interval) {
        return run_sync(io_, next_stream_item(stream, interval));
    }

    // Members are initialised in the order of declaration, and each of the first three needs the
    // one before it: the folder gives the text, and the text gives the pipe name.
    TempDir home_;
    std::string home_text_ = win32::narrow(home_.path().native());
    fs::path pipe_ = pipe_of_home(home_text_);
    asio::io_context io_;
    Child daemon_;
};

TEST_F(DaemonDouble, AnswersRequestsThroughItsPipe) {
    start(R"({"status": {"workspaceId": "ws_windows"}})");
    const auto status = request({LocalRequest::Status{}});
    ASSERT_TRUE(status.find("workspaceId"));
    EXPECT_EQ(status.find("workspaceId")->as_string(), "ws_windows");
    const auto probe = request({LocalRequest::Probe{}});
    ASSERT_TRUE(probe.find("executable"));
    EXPECT_TRUE(probe.find("executable")->as_string().ends_with("\\zantrove.exe"));
    // Shutdown comes last because the double exits after it. Its reply is null, and the wait below
    // blocks until the process has ended with a success code.
    EXPECT_TRUE(request({LocalRequest::Shutdown{}}).is_null());
    EXPECT_TRUE(daemon_.wait().success());
}

TEST_F(DaemonDouble, StreamsActivityWhileTheIntervalTicks) {
    // Half a line first: it waits in the buffer while the interval ticks and reads are cancelled.
    const std::string event =
        R"({"id":"a1","at":1700000000000,"kind":"tool_call","phase":"started","actor":{"name":"codex"},"detail":"d"})";
    // Each fragment is dumped as a JSON string so that its quotes are escaped inside the script.
    // The first 40 bytes go out without a newline and the rest follows 300 ms later, which leaves
    // room for about 15 ticks of 20 ms.
    start(R"({"streamEnd":"close","events":[{"raw":)" + nlohmann::json(event.substr(0, 40)).dump() +
          R"(,"noNewline":true},{"afterMs":300,"raw":)" + nlohmann::json(event.substr(40)).dump() + "}]}");
    LocalStream stream = run_sync(io_, local_stream(pipe_, {LocalRequest::Activity{}}, 10s));
    StreamInterval interval(io_.get_executor(), 20ms);
    int ticks = 0;
    StreamItem item = next(stream, interval);
    // The limit of 1000 ticks, about 20 seconds, keeps a stream that never delivers its event from
    // hanging the test.
    while (item.kind == StreamItem::Kind::Tick && ticks < 1000) {
        ++ticks;
        item = next(stream, interval);
    }
    EXPECT_GT(ticks, 0);
    // The id is readable only if the bytes buffered before the cancelled reads were joined to the
    // later ones; a lost half would not parse as an event.
    ASSERT_EQ(item.kind, StreamItem::Kind::Event) << (item.error ? chain_of(item.error) : "");
    EXPECT_EQ(item.event->id, "a1");
    // More ticks may come between the event and the close, so they are skipped until something
    // else arrives.
    do {
        item = next(stream, interval);
    } while (item.kind == StreamItem::Kind::Tick);
    EXPECT_EQ(item.kind, StreamItem::Kind::Ended);
}

TEST_F(DaemonDouble, LinesThatHaveArrivedAreTakenBetweenTicksWithoutLoss) {
    std::string events = R"({"streamEnd":"hold","events":[)";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) events += ",";
        events += R"({"event":{"id":"e)" + std::to_string(i) +
                  R"(","kind":"tool_call","phase":"started","actor":{"name":"a"},"detail":"d"}})";
    }
    start(events + "]}");
    LocalStream stream = run_sync(io_, local_stream(pipe_, {LocalRequest::Activity{}}, 10s));
    std::this_thread::sleep_for(200ms);  // let every line arrive
    // An interval of one nanosecond is practically always due, so ticks compete with the buffered
    // lines on each call. Neither may starve the other: all 40 events must arrive, and at least
    // one tick.
    StreamInterval interval(io_.get_executor(), std::chrono::nanoseconds(1));
    std::vector<std::string> ids;
    int ticks = 0, calls = 0;
    // Ends at the fortieth id instead of waiting for the stream to end, with 10000 calls as the
    // upper bound.
    while (ids.size() < 40 && calls++ < 10000) {
        StreamItem item = next(stream, interval);
        if (item.kind == StreamItem::Kind::Tick) ++ticks;
        if (item.kind == StreamItem::Kind::Event) ids.push_back(item.event->id);
        ASSERT_NE(item.kind, StreamItem::Kind::Failed) << chain_of(item.error);
    }
    ASSERT_EQ(ids.size(), 40u);
    // Comparing by index catches lines that were reordered or delivered twice as well as lost
    // ones.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ids[i], "e" + std::to_string(i));
    EXPECT_GT(ticks, 0);
}

}  // namespace
}  // namespace zantrove
