// Local endpoints on Windows: named pipes served by the test itself.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <windows.h>

#include <gtest/gtest.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/local_socket.hpp"
#include "packages/platform/src/unique_handle.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/failure.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::failure_of;
using testing::run_sync;

// A pipe name of this test alone.
std::wstring unique_pipe(const char* purpose) {
    // The process id keeps test processes that run at the same time apart; inside one process the
    // caller must pass a different purpose per pipe. The purpose is widened char by char, which is
    // correct only for ASCII text. "busy" in process 1234 gives \\.\pipe\zantrove-test-1234-busy.
    return L"\\\\.\\pipe\\zantrove-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::wstring(purpose, purpose + std::strlen(purpose));
}

// One server instance of a byte-mode pipe that allows at most `instances` instances at once.
UniqueHandle serve_instance(const std::wstring& name, DWORD instances = PIPE_UNLIMITED_INSTANCES) {
    // There is no FILE_FLAG_OVERLAPPED here, so the tests may call ReadFile and WriteFile with a
    // null OVERLAPPED and block until they finish. A client can open the instance as soon as it
    // exists, even before ConnectNamedPipe is called.
    UniqueHandle pipe(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                         instances, 65536, 65536, 0, nullptr));
    // An ASSERT would not compile in a function that returns a value, so a failed creation is
    // recorded and the handle is returned all the same.
    EXPECT_TRUE(pipe) << ::GetLastError();
    return pipe;
}

void write_bytes(const UniqueHandle& pipe, const std::string& bytes) {
    DWORD written = 0;
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

TEST(LocalPipe, IsNamedUnderThePipeFolder) {
    EXPECT_EQ(local_endpoint_path(Paths(), "zantrove-1234").native(), L"\\\\.\\pipe\\zantrove-1234");
}

TEST(LocalPipe, NoServerIsANotFoundError) {
    asio::io_context io;
    try {
        run_sync(io, connect_local_socket(unique_pipe("missing"), 50ms));
        ADD_FAILURE() << "connected";
    } catch (const IoError& e) {
        // The error is checked twice: as the raw Windows code, and as the portable condition that
        // platform-neutral callers can compare with.
        EXPECT_EQ(e.code().value(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
    }
}

TEST(LocalPipe, ABusyPipeIsTriedAgainUntilAnInstanceIsFree) {
    const std::wstring name = unique_pipe("busy");
    // With a limit of one, a single client is enough to make every further open fail with
    // ERROR_PIPE_BUSY, which differs from the not-found error of a missing pipe.
    UniqueHandle instance = serve_instance(name, 1);
    // The only instance is taken by another client.
    UniqueHandle first(
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(first) << ::GetLastError();
    EXPECT_EQ(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), ERROR_PIPE_BUSY);

    std::atomic<bool> freed = false;
    std::thread server([&] {
        // The pipe stays busy for six times the 50ms handed to connect_local_socket, so giving up
        // after one such span would fail the test.
        std::this_thread::sleep_for(300ms);
        // Both ends of the old connection are closed before the pipe is created anew, because a
        // second instance would exceed the limit of one.
        first.reset();
        instance.reset();
        instance = serve_instance(name, 1);
        freed = true;
        ::ConnectNamedPipe(instance.get(), nullptr);
        // ConnectNamedPipe also returns when the client got in first, so its result is not
        // checked. The flush below blocks until the client has read all five bytes, and closing
        // the handle then gives read_to_end its end.
        write_bytes(instance, "hello");
        ::FlushFileBuffers(instance.get());
        instance.reset();
    });
    asio::io_context io;
    // The coroutine reaches its captures through the lambda object. That temporary lives until the
    // end of this whole statement, so run_sync has to finish the coroutine within it.
    const std::string reply = run_sync(io, [&]() -> asio::awaitable<std::string> {
        LocalSocket socket = co_await connect_local_socket(name, 50ms);
        EXPECT_TRUE(freed);
        co_return co_await read_to_end(socket, 100);
    }());
    // The thread works on locals of this test by reference, so it must end before they are
    // destroyed.
    server.join();
    EXPECT_EQ(reply, "hello");
}

TEST(LocalPipe, ThePeerIsTheServingProcessAndItsUser) {
    const std::wstring name = unique_pipe("peer");
    UniqueHandle instance = serve_instance(name);
    asio::io_context io;
    LocalSocket socket = run_sync(io, connect_local_socket(name, 50ms));
    const LocalPeer peer = local_peer(socket);
    // Server and client are the same process here, so the peer must carry the test's own id and
    // user.
    EXPECT_EQ(peer.process_id, static_cast<ProcessId>(::GetCurrentProcessId()));
    const std::string me = this_user();
    EXPECT_TRUE(me.starts_with("S-1-")) << me;
    EXPECT_EQ(peer_user(peer), me);
    // A user the connection already names is taken as it is.
    EXPECT_EQ(peer_user(LocalPeer{peer.process_id, "S-1-5-21-1-2-3-1001"}), "S-1-5-21-1-2-3-1001");
}

TEST(LocalPipe, APeerProcessThatCannotBeOpenedIsNotAuthenticated) {
    // Process ids are multiples of four: this one names no process.
    const std::string failure = failure_of([] { peer_user(LocalPeer{3, {}}); });
    // The message and its cause are joined by ": ", hence the full stop before the colon. Code 87
    // is ERROR_INVALID_PARAMETER, which Windows reports when a process id names no process.
    EXPECT_TRUE(failure.starts_with("Could not authenticate the named pipe peer process.: ")) << failure;
    EXPECT_TRUE(failure.ends_with("(os error 87)")) << failure;
}

TEST(LocalPipe, RepliesAreReadToTheEndAndLinesAsTheyArrive) {
    const std::wstring name = unique_pipe("lines");
    UniqueHandle instance = serve_instance(name);
    asio::io_context io;
    LineReader reader(run_sync(io, connect_local_socket(name, 50ms)), 16, 4);
    run_sync(io, write_all(reader.socket(), "request\n"));
    char received[8] = {};
    DWORD count = 0;
    // The request fills the eight-byte buffer exactly and leaves no room for a NUL, so the string
    // below is built from the count.
    ASSERT_TRUE(::ReadFile(instance.get(), received, sizeof(received), &count, nullptr));
    EXPECT_EQ(std::string(received, count), "request\n");

    EXPECT_FALSE(reader.line_ready());
    reader.fill_available();
    EXPECT_FALSE(reader.line_ready());  // nothing has arrived: no wait
    write_bytes(instance, "one\r\ntwo\nthree");
    reader.fill_available();
    EXPECT_TRUE(reader.line_ready());
    // The whole line ending goes: "one\r\n" gives "one" and "two\n" gives "two". "three" has no
    // line feed yet and cannot count as a line while the server is connected.
    EXPECT_EQ(run_sync(io, reader.next_line()), "one");
    EXPECT_EQ(run_sync(io, reader.next_line()), "two");
    instance.reset();  // the server hangs up: the last line counts without its line feed
    EXPECT_EQ(run_sync(io, reader.next_line()), "three");
    // The end of the stream is an empty optional, which keeps it apart from an empty line.
    EXPECT_EQ(run_sync(io, reader.next_line()), std::nullopt);
}

}  // namespace
}  // namespace zantrove
