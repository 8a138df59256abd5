/*
 * Exercises the client side of the local socket with real Unix sockets: where the socket path
 * lies, how a request is connected and written, who may serve it, and how incoming bytes become
 * lines. The connection tests put a listener in a temporary folder, run connect_and_send on an
 * io_context and play the daemon from a thread or a forked child. Failures are compared as
 * rendered text, because callers see the chain of causes. The line reader tests replace the daemon
 * with a socket pair and write the bytes themselves.
 */
#include <cstring>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/trace.hpp"
#include "apps/service/src/local_api/client.hpp"
#include "packages/base/src/error.hpp"
#include "packages/platform/src/local_socket.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/failure.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unix_socket.hpp"

namespace zantrove {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using testing::failure_of;
using testing::listen_at;
using testing::run_sync;
using testing::TempDir;
using testing::unix_address;

// The path is hashed byte by byte with no tidying: /home/ann and /home/ann/ name the same folder
// yet give different names, and so does a change of case. Client and daemon must therefore be
// given the home path in the same spelling to meet at one socket.
TEST(PipeName, IsTheV5UuidOfTheHomePathBytesAsGiven) {
    struct Case {
        const char* home;
        const char* uuid;
    };
    // Expected values from an independent RFC 4122 implementation (OID namespace).
    const Case cases[] = {
        {"/root", "bf0627a0-e48d-53f5-ad28-37411e29afd9"},
        {"/home/ann", "5dba851b-9507-5320-9826-e9fc0a0b84c5"},
        {"/home/ann/", "32f0834b-2f05-5569-b1ea-3f3b29d98a60"},
        {"/Home/ann", "ef0725a1-6000-54f4-b4c9-b6579cffc897"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pipe_uuid(c.home), c.uuid) << c.home;
}

TEST(PipeName, LivesInTheRuntimeFolderOrElseInThePrivateStateFolder) {
    TempDir home;
    // The file name depends on the home path alone, so it is the same in whichever folder the
    // socket ends up.
    const std::string file = "zantrove-" + pipe_uuid(home.path().native()) + ".sock";
    const auto pipe_with = [&](std::map<std::string, std::string> variables) {
        variables.emplace("HOME", home.path().string());
        return pipe_name(Paths::resolve(testing::environment_of(std::move(variables))));
    };
    EXPECT_EQ(pipe_with({{"XDG_RUNTIME_DIR", "/run/user/1000"}}), std::filesystem::path("/run/user/1000") / file);
    // Has to come before the first call without a runtime folder, because that call creates the
    // state folder. It shows that using the runtime folder leaves the home untouched.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
    EXPECT_EQ(pipe_with({}), home.path() / ".local/state/zantrove" / file);
    // An empty or relative XDG_RUNTIME_DIR counts as not set and falls back to the state folder.
    for (const char* runtime_dir : {"", "relative/run"}) {
        EXPECT_EQ(pipe_with({{"XDG_RUNTIME_DIR", runtime_dir}}), home.path() / ".local/state/zantrove" / file);
    }
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / ".local/state/zantrove"));
    EXPECT_EQ(failure_of([] { pipe_name(Paths::resolve(testing::environment_of({}))); }),
              "zantrove path resolution failed: HOME is not set.");
}

// A Linux socket address holds a path of at most 108 bytes. The file name takes 50 of them (9 for
// the prefix, 36 for the UUID, 5 for .sock), so a folder with a 90-byte part can't fit. The short
// folder does: for user 1000, /tmp/zantrove-1000/ adds 19 bytes and makes 69.
TEST(PipeName, FitsASocketAddressWhateverTheHomeFolder) {
    TempDir dir;
    const fs::path home = dir / std::string(90, 'h');
    const fs::path runtime = dir / std::string(90, 'r');
    const std::string file = "zantrove-" + pipe_uuid(home.native()) + ".sock";
    const fs::path short_folder = "/tmp/zantrove-" + std::to_string(::geteuid());
    // The first round has just the long home; the second adds a runtime folder that is too long as
    // well. Both must end in the short folder.
    for (std::map<std::string, std::string> folders :
         {std::map<std::string, std::string>{}, std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime}}}) {
        folders.emplace("HOME", home);
        EXPECT_EQ(pipe_name(Paths::resolve(testing::environment_of(folders))), short_folder / file);
        struct stat info {};
        // lstat doesn't follow a symbolic link, so a link in place of the folder would fail the
        // S_ISDIR check. As /tmp is shared by all users, the mode and the owner are checked too.
        ASSERT_EQ(::lstat(short_folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(info.st_uid, ::geteuid());
    }
    EXPECT_FALSE(fs::exists(home)) << "nothing is made in a home whose socket path would not fit";
}

TEST(ConnectAndSend, NoDaemonIsUnreachable) {
    TempDir dir;
    asio::io_context io;
    const auto missing = dir / "zantrove-missing.sock";
    // Kept as an exception_ptr because both render_chain and is_daemon_unreachable take one, and
    // the same failure is wrapped again further down.
    std::exception_ptr failure;
    try {
        run_sync(io, connect_and_send(missing, {LocalRequest::Status{}}));
    } catch (...) {
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(render_chain(failure), "Could not connect to the local daemon at " + missing.string() +
                                         ".: No such file or directory (os error 2)");
    EXPECT_TRUE(is_daemon_unreachable(failure));
    // The cause counts even when it is buried under another error, so callers may add context
    // without losing the answer.
    EXPECT_TRUE(is_daemon_unreachable(std::make_exception_ptr(Error("outer", failure))));

    // A socket file nobody listens on any more refuses the connection.
    const auto stale = dir / "stale.sock";
    // Closing a listener doesn't remove its file. The path therefore exists but refuses
    // connections, which is error 111 here instead of error 2 for the missing file.
    const int fd = listen_at(stale);
    ASSERT_GE(fd, 0);
    ::close(fd);
    try {
        run_sync(io, connect_and_send(stale, {LocalRequest::Status{}}));
        FAIL() << "expected a refusal";
    } catch (...) {
        EXPECT_TRUE(is_daemon_unreachable(std::current_exception()));
        EXPECT_EQ(render_chain(std::current_exception()), "Could not connect to the local daemon at " + stale.string() +
                                                              ".: Connection refused (os error 111)");
    }
}

TEST(IsDaemonUnreachable, OnlyNotFoundAndRefusedCount) {
    const auto io = [](int error) { return std::make_exception_ptr(IoError::from_errno(error)); };
    EXPECT_TRUE(is_daemon_unreachable(io(ENOENT)));
    EXPECT_TRUE(is_daemon_unreachable(io(ECONNREFUSED)));
    // A plain std::system_error with the same meaning is recognised too, not just the project's
    // IoError.
    EXPECT_TRUE(is_daemon_unreachable(
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::connection_refused)))));
    EXPECT_FALSE(is_daemon_unreachable(io(EACCES)));
    // A broken pipe means that a connection did exist, so the daemon was reached; a time-out and a
    // null pointer don't count either.
    EXPECT_FALSE(is_daemon_unreachable(io(EPIPE)));
    EXPECT_FALSE(is_daemon_unreachable(std::make_exception_ptr(TimeoutError("Timed out."))));
    EXPECT_FALSE(is_daemon_unreachable(std::make_exception_ptr(Error("zantrove daemon request failed: x"))));
    EXPECT_FALSE(is_daemon_unreachable(nullptr));
}

// The first line a test server receives on one connection.
std::string serve_one_line(int listener) {
    std::string received;
    const int client = ::accept(listener, nullptr, nullptr);
    char buffer[256];
    ssize_t n;
    // A stream may deliver the line in pieces, so they are gathered until one brings a line feed.
    // End of file or a read error also ends the loop, and the caller then gets whatever arrived.
    while ((n = ::read(client, buffer, sizeof(buffer))) > 0) {
        received.append(buffer, n);
        if (received.find('\n') != std::string::npos) break;
    }
    ::close(client);
    return received;
}

TEST(ConnectAndSend, WritesTheRequestLineWithTheTraceOfTheOperation) {
    TempDir dir;
    const auto path = dir / "d.sock";
    const int listener = listen_at(path);
    ASSERT_GE(listener, 0);
    asio::io_context io;
    std::string untraced, traced;
    {
        // accept and read block, so the server needs a thread of its own while this one runs the
        // client. The join must come before the string is compared, since the thread writes it.
        std::thread server([&] { untraced = serve_one_line(listener); });
        run_sync(io, connect_and_send(path, {LocalRequest::Agents{}}));
        server.join();
    }
    {
        testing::LogCapture capture;
        auto span = operation_span("0123456789abcdef0123456789abcdef");
        // The trace isn't passed as an argument: connect_and_send picks it up from the span
        // entered on this thread. The span must stay entered until the request line is written.
        auto entered = span.enter();
        std::thread server([&] { traced = serve_one_line(listener); });
        run_sync(io, connect_and_send(path, {LocalRequest::Status{}}));
        server.join();
    }
    ::close(listener);
    EXPECT_EQ(untraced, "{\"command\":\"agents\",\"cursor\":null,\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n");
    EXPECT_EQ(traced,
              "{\"command\":\"status\",\"protocolVersion\":4,\"cancelOnDisconnect\":true,"
              "\"trace\":\"0123456789abcdef0123456789abcdef\"}\n");
}

// Fills the listen queue, starts a client against it and lets the server accept later. The client
// passes if it gets its request through once there is room, instead of reporting the full queue as
// a failure.
TEST(ConnectAndSend, RetriesWhileTheListenQueueIsFull) {
    TempDir dir;
    const auto path = dir / "busy.sock";
    const int listener = listen_at(path, 0);
    ASSERT_GE(listener, 0);
    // Fill the queue: with a backlog of 0 one pending connection is enough, but keep going until connect says
    // EAGAIN.
    std::vector<int> fillers;
    bool queue_full = false;
    for (int i = 0; i < 64; ++i) {
        // With a non-blocking socket a full queue shows at once as EAGAIN; a blocking connect
        // would wait here for ever, as nobody accepts yet.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = unix_address(path);
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        if (rc != 0 && errno == EAGAIN) {
            ::close(fd);
            queue_full = true;
            break;
        }
        fillers.push_back(fd);
    }
    ASSERT_TRUE(queue_full);
    std::atomic<bool> drained = false;
    std::thread server([&] {
        // Let the client meet a full queue a few times before the server catches up.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Connections are accepted in the order they were queued, so the fillers come first and
        // the client last. With one filler, i = 0 takes the filler and i = 1, equal to
        // fillers.size(), takes the client, whose bytes are read.
        for (std::size_t i = 0; i <= fillers.size(); ++i) {
            const int accepted = ::accept(listener, nullptr, nullptr);
            if (i == fillers.size()) {
                char buffer[256];
                const ssize_t n = ::read(accepted, buffer, sizeof(buffer));
                drained = n > 0;
            }
            ::close(accepted);
        }
    });
    asio::io_context io;
    run_sync(io, connect_and_send(path, {LocalRequest::Probe{}}));
    server.join();
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    EXPECT_TRUE(drained);
}

// The daemon's socket served by another user: the peer check refuses it before any byte is written.
TEST(ConnectAndSend, RefusesASocketServedByAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0777);
    const auto path = dir / "other.sock";

    // Both pipes lead from the child to the parent: ready says that the socket is listening,
    // report carries the number of bytes the child received.
    int ready[2], report[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. The child leaves through _exit in each case, so it doesn't run the test
        // program's exit handlers, and its exit code tells which step failed.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        const int listener = listen_at(path);
        if (listener < 0) ::_exit(3);
        char ok = 1;
        if (::write(ready[1], &ok, 1) != 1) ::_exit(4);
        const int client = ::accept(listener, nullptr, nullptr);
        // Count whatever the client sends until it hangs up (or a second passes).
        long total = 0;
        pollfd wait{client, POLLIN, 0};
        while (::poll(&wait, 1, 1000) > 0) {
            char buffer[256];
            const ssize_t n = ::read(client, buffer, sizeof(buffer));
            if (n <= 0) break;
            total += n;
        }
        if (::write(report[1], &total, sizeof(total)) != sizeof(total)) ::_exit(5);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(report[1]);
    char ok = 0;
    // Waiting for this byte keeps the client from connecting before the socket exists. As the
    // parent has closed its own write end, a child that dies early gives end of file here and the
    // test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);

    asio::io_context io;
    std::string chain;
    try {
        run_sync(io, connect_and_send(path, {LocalRequest::Status{}}));
    } catch (...) {
        chain = render_chain(std::current_exception());
    }
    // Starts at -1 so that a failed read can't look like the wanted result of zero bytes.
    long received = -1;
    EXPECT_EQ(::read(report[0], &received, sizeof(received)), static_cast<ssize_t>(sizeof(received)));
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(report[0]);
    EXPECT_EQ(chain, "Rejected the Unix socket daemon before sending request data.: Unix socket peer process " +
                         std::to_string(child) + " belongs to a different Linux user.");
    EXPECT_EQ(received, 0);
}

// Users are compared as whole strings: with user 1000 the refused peer is 10000, which a prefix
// comparison would let through. The process number plays no part in the decision and appears just
// in the message.
TEST(VerifyPipePeer, AcceptsOnlyOurOwnUser) {
    const std::string me = this_user();
    EXPECT_EQ(me, std::to_string(::geteuid()));
    EXPECT_NO_THROW(verify_pipe_peer({123, me}, me));
    EXPECT_EQ(failure_of([&] {
                  verify_pipe_peer({4321, me + "0"}, me);
              }),
              "Unix socket peer process 4321 belongs to a different Linux user.");
}

// The line reader over one end of a socket pair; the test writes into the other end.
class LineReaderTest : public ::testing::Test {
protected:
    // Also called by the table tests to get a new pair and reader for each case. The reader's
    // socket takes over pair[0], the test keeps pair[1], and 16 is the longest line accepted.
    void SetUp() override {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        LocalSocket socket(io);
        socket.assign(asio::local::stream_protocol(), pair[0]);
        reader.emplace(std::move(socket), 16, 4);
        peer = pair[1];
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }
    void send(std::string_view bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    void hang_up() {
        ::close(peer);
        // Marks the end as closed, so TearDown doesn't close a descriptor number that may since
        // belong to something else.
        peer = -1;
    }
    // Reads until next_line returns no value at end of stream. An exception from the reader passes
    // through, which the refusal tests rely on.
    std::vector<std::string> all_lines() {
        std::vector<std::string> lines;
        while (auto line = run_sync(io, reader->next_line()))
            lines.push_back(*line);
        return lines;
    }

    // Declared before reader so that it is destroyed after it: the reader's socket is bound to
    // this context.
    asio::io_context io;
    std::optional<LineReader> reader;
    int peer = -1;
};

TEST_F(LineReaderTest, SplitsLinesAndDropsCarriageReturns) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A last line without a line feed still counts, but a lone carriage return at the end is
    // dropped and the empty rest gives no line. The limit applies to the text without its line
    // feed, so 16 characters pass.
    const Case cases[] = {
        {"lf", "a\nb\n", {"a", "b"}},
        {"crlf", "a\r\nb\r\n", {"a", "b"}},
        {"last line without line feed", "a\nlast", {"a", "last"}},
        {"empty line in the middle", "a\n\nb\n", {"a", "", "b"}},
        {"lone carriage return at the end", "a\n\r", {"a"}},
        {"line of exactly the limit", std::string(16, 'x') + "\n", {std::string(16, 'x')}},
        {"nothing at all", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Everything is written before anything is read. That works on one thread because the
        // kernel buffers these few bytes and still delivers them after the hang-up.
        send(c.bytes);
        hang_up();
        EXPECT_EQ(all_lines(), c.lines);
    }
}

TEST_F(LineReaderTest, RefusesOverlongLinesAndBrokenUtf8) {
    // The 40 bytes carry no line feed: the reader must refuse a line once it is too long and not
    // wait for its end.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(17, 'x') + "\n", "max line length exceeded"},
        {std::string(40, 'x'), "max line length exceeded"},
        {"ok\xff\n", "stream did not contain valid UTF-8"},
        {"\xed\xa0\x80\n", "stream did not contain valid UTF-8"},  // an encoded surrogate
    };
    for (const auto& [bytes, message] : cases) {
        SCOPED_TRACE(message);
        SetUp();
        send(bytes);
        hang_up();
        EXPECT_EQ(failure_of([&] { all_lines(); }), message);
    }
    SetUp();
    send("caf\xc3\xa9 \xf0\x9f\x99\x82\n");
    hang_up();
    EXPECT_EQ(all_lines(), std::vector<std::string>{"caf\xc3\xa9 \xf0\x9f\x99\x82"});
}

// Bytes have to survive between calls: "par" alone is no line, "tial" completes it, and "next",
// which arrived in the same write, stays buffered until the hang-up makes it the last line.
TEST_F(LineReaderTest, KeepsAPartialLineBufferedUntilItsEnd) {
    send("par");
    run_sync(io, reader->fill());
    EXPECT_FALSE(reader->line_ready());
    send("tial\nnext");
    EXPECT_EQ(run_sync(io, reader->next_line()), "partial");
    hang_up();
    EXPECT_EQ(run_sync(io, reader->next_line()), "next");
    EXPECT_EQ(run_sync(io, reader->next_line()), std::nullopt);
}

}  // namespace
}  // namespace zantrove
