/*
 * Exercises the client side of the local socket protocol, both single requests and the activity
 * stream. Most tests start a separate daemon double driven by a JSON script; those that need exact
 * bytes use OneShotServer, a thread that serves one connection. The fixture gives the double and
 * the client the same folders, so both arrive at the same socket path. Its helpers run the
 * client's coroutines on io_ and return a value or an error text. Two tests use a real Runtime
 * instead, to cover the trace and the time limit there. A double has to be started before a
 * request is made.
 */
#include "apps/service/src/local_api/client.hpp"

#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/diagnostics/trace.hpp"
#include "apps/service/src/local_api/payloads.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/base/src/task_context.hpp"
#include "tests/support/async_run.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unix_socket.hpp"

// POSIX leaves this declaration to the program. It has to stand outside the namespace, or it would
// name a different variable.
extern char** environ;

namespace zantrove {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::listen_at;
using testing::run_sync;
using testing::TempDir;
using testing::unix_address;
using Kind = StreamItem::Kind;

// A private HOME and runtime folder, so that pipe_name names a socket of this test alone.
class LocalApiTest : public ::testing::Test {
protected:
    LocalApiTest() {
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "run");
    }

    // The folders the double and the client are given: HOME, and XDG_RUNTIME_DIR when set.
    std::map<std::string, std::string> folders() const {
        std::map<std::string, std::string> variables{{"HOME", home_.string()}};
        // With runtime_ empty the variable is left out altogether, which is not the same as
        // passing an empty value.
        if (runtime_) variables.emplace("XDG_RUNTIME_DIR", runtime_->string());
        return variables;
    }

    // Worked out anew on each call, so a test may change home_ or runtime_ as long as it does so
    // before start_double.
    std::filesystem::path socket_path() const { return pipe_name(Paths::resolve(testing::environment_of(folders()))); }
    // The child is stopped here, before the members are destroyed and the temporary folder goes
    // with them.
    ~LocalApiTest() override { stop_double(); }

    // Starts the daemon double with this script and waits until its socket answers.
    void start_double(const std::string& script) {
        // Void because the ASSERT macros return without a value. A failed one leaves only this
        // helper, not the test that called it.
        testing::write_file(dir_ / "script.json", script);
        const std::string script_env = "ZANTROVE_DAEMON_SCRIPT=" + (dir_ / "script.json").string();
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            // Inherited entries of these names are dropped so that the child does not get two
            // values for one name, and no XDG_RUNTIME_DIR from outside when the test wants none.
            if (name != "ZANTROVE_DAEMON_SCRIPT" && name != "HOME" && name != "XDG_RUNTIME_DIR") {
                env_text.emplace_back(entry);
            }
        }
        env_text.push_back(script_env);
        for (const auto& [name, value] : folders())
            env_text.push_back(name + "=" + value);
        // These pointers lead into the strings of env_text, so they are taken only after its last
        // push_back; growing the vector would move the strings. The list has to end with a null
        // pointer.
        std::vector<char*> envp;
        for (auto& text : env_text)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::string program = ZANTROVE_DAEMON_DOUBLE;
        std::string command = "daemon";
        char* argv[] = {program.data(), command.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&child_, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The wait ends when the socket path exists; no connection is tried. After 10 s the test
        // fails instead of hanging.
        while (!std::filesystem::exists(socket_path())) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the daemon double did not start";
            std::this_thread::sleep_for(10ms);
        }
    }

    // Waits for the double to end by itself (true) or gives up after a few seconds.
    bool double_exited() {
        // 500 rounds of 10 ms make about 5 s.
        for (int i = 0; i < 500; ++i) {
            int status = 0;
            if (::waitpid(child_, &status, WNOHANG) == child_) {
                // The process has been reaped, so its id may be given to another one. Clearing
                // child_ keeps stop_double from signalling it.
                child_ = -1;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    void stop_double() {
        // This guard matters: kill with -1, the value for no child, would signal every process the
        // user may signal.
        if (child_ <= 0) return;
        ::kill(child_, SIGTERM);
        // Waits without a limit, so the double has to end on SIGTERM. Reaping it also leaves no
        // zombie behind.
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }

    json::Value request(LocalRequest request, std::chrono::steady_clock::duration limit = 10s) {
        return run_sync(io_, local_request_with_timeout(socket_path(), request, limit));
    }

    // Returns the error chain as text and keeps the exception in request_result_, so that a test
    // can ask about its type afterwards. The field is cleared first, so a call that succeeds does
    // not leave an older error there.
    std::string failure_of(LocalRequest request, std::chrono::steady_clock::duration limit = 10s) {
        try {
            request_result_ = nullptr;
            run_sync(io_, local_request_with_timeout(socket_path(), request, limit));
        } catch (...) {
            request_result_ = std::current_exception();
            return render_chain(request_result_);
        }
        return "(no failure)";
    }

    // The limit covers the opening of the stream up to the daemon's first reply; later items are
    // read with next.
    LocalStream stream(std::chrono::steady_clock::duration limit = 10s) {
        return run_sync(io_, local_stream(socket_path(), {LocalRequest::Activity{}}, limit));
    }

    // Unlike failure_of, this does not touch request_result_.
    std::string stream_failure(std::chrono::steady_clock::duration limit = 10s) {
        try {
            stream(limit);
        } catch (...) {
            return render_chain(std::current_exception());
        }
        return "(no failure)";
    }

    // Waits for one item, which can be an event, a tick of the interval, the end of the stream or
    // a failure. Failures while streaming come back as an item and are not thrown.
    StreamItem next(LocalStream& stream, StreamInterval& interval) {
        return run_sync(io_, next_stream_item(stream, interval));
    }

    // Declared first because home_ and runtime_ are built from it, and so destroyed last.
    TempDir dir_;
    std::filesystem::path home_ = dir_ / "home";
    std::optional<std::filesystem::path> runtime_ = dir_ / "run";
    asio::io_context io_;
    pid_t child_ = -1;
    std::exception_ptr request_result_;
};

TEST_F(LocalApiTest, RequestsReachTheDaemonAndRepliesAreRead) {
    const auto log = dir_ / "requests.jsonl";
    start_double(R"({"version":"9.8.7","executable":"/opt/zantrove/zantrove","requestLog":")" + log.string() + R"("})");

    const Probe probe = read_probe(request({LocalRequest::Probe{}}));
    EXPECT_EQ(probe.version, "9.8.7");
    EXPECT_EQ(probe.executable, std::filesystem::path("/opt/zantrove/zantrove"));

    // Pages through the agents with the daemon's cursor.
    std::vector<std::string> names;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        // The first request carries no cursor, and each later one sends back what the page before
        // returned. Five agents arrive as 2, 2 and 1, with the cursors null, 2 and 4 in the log.
        // The bound of 10 pages stops the loop if the cursor never runs out.
        const AgentPage page = read_agent_page(request({LocalRequest::Agents{cursor}}));
        for (const auto& agent : page.agents)
            names.push_back(agent.id);
        cursor = page.cursor;
        ++pages;
    } while (cursor && pages < 10);
    EXPECT_EQ(names, (std::vector<std::string>{"agent_1", "agent_2", "agent_3", "agent_4", "agent_5"}));
    EXPECT_EQ(pages, 3);

    EXPECT_TRUE(request({LocalRequest::ApplyPolicy{{false, true}}}).is_null());
    const DaemonStatus status = read_daemon_status(request({LocalRequest::Status{}}));
    EXPECT_EQ(status.effective_policy, (ResponsePolicy{false, true}));

    // The log pins the exact request lines: the order of the members, the protocol version and the
    // flag that each request carries.
    EXPECT_EQ(testing::read_file(log),
              "{\"command\":\"probe\",\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n"
              "{\"command\":\"agents\",\"cursor\":null,\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n"
              "{\"command\":\"agents\",\"cursor\":\"2\",\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n"
              "{\"command\":\"agents\",\"cursor\":\"4\",\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n"
              "{\"command\":\"applyPolicy\",\"policy\":{\"read_only\":false,\"network_access\":true},"
              "\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n"
              "{\"command\":\"status\",\"protocolVersion\":4,\"cancelOnDisconnect\":true}\n");
}

TEST_F(LocalApiTest, ADaemonIsReachedWhateverTheLengthOfTheHomeFolder) {
    // A Unix socket address holds a path of only 108 bytes on Linux. A folder name of 90
    // characters below the temporary folder, with no runtime folder to fall back on, puts a socket
    // directly under HOME at or over that size.
    const auto home = dir_ / std::string(90, 'h');
    std::filesystem::create_directories(home);
    home_ = home;
    runtime_.reset();
    start_double(R"({"version":"9.8.7"})");
    EXPECT_EQ(read_probe(request({LocalRequest::Probe{}})).version, "9.8.7");
    stop_double();
}

TEST_F(LocalApiTest, FailedRoundTripsSayWhy) {
    // Each request takes the next reply of the list, so the calls below must stay in this order.
    start_double(R"({"replies":{
        "status":[{"error":"The workspace is gone."},{"raw":"{\"status\":\"OK\",\"data\":1}"},
                  {"raw":"{\"status\":\"ok\",\"data\":null}\n"},{"raw":"{\"status\":\"ok\",\"data\":null}\n."},
                  {"close":true},{"delayMs":2000,"data":null}]}})");
    const std::string kMalformed = "The local zantrove daemon returned malformed JSON.: ";
    EXPECT_EQ(failure_of({LocalRequest::Status{}}), "zantrove daemon request failed: The workspace is gone.");
    // The status word is case sensitive: OK is refused at column 14, where the quoted word ends.
    EXPECT_EQ(failure_of({LocalRequest::Status{}}),
              kMalformed + "unknown variant, expected `ok` or `error` at line 1 column 14");
    EXPECT_EQ(failure_of({LocalRequest::Status{}}), "(no failure)");
    EXPECT_EQ(failure_of({LocalRequest::Status{}}), kMalformed + "trailing characters at line 2 column 1");
    EXPECT_EQ(failure_of({LocalRequest::Status{}}), kMalformed + "EOF while parsing a value at line 1 column 1");
    // The text says 70 seconds whatever limit was passed, here 200 ms. The daemon did accept the
    // connection, so the error counts as a timeout and not as an unreachable daemon.
    EXPECT_EQ(failure_of({LocalRequest::Status{}}, 200ms),
              "Timed out waiting for the local zantrove daemon after 70 seconds.");
    EXPECT_NE(find_in_chain<TimeoutError>(request_result_), nullptr);
    EXPECT_FALSE(is_daemon_unreachable(request_result_));
}

TEST_F(LocalApiTest, AfterShutdownTheDaemonIsUnreachable) {
    start_double("{}");
    EXPECT_TRUE(request({LocalRequest::Shutdown{}}).is_null());
    // The request below relies on the double having ended, for only then is its socket file gone
    // and the error the one for a missing file.
    EXPECT_TRUE(double_exited());
    EXPECT_EQ(failure_of({LocalRequest::Probe{}}), "Could not connect to the local daemon at " +
                                                       socket_path().string() +
                                                       ".: No such file or directory (os error 2)");
    EXPECT_TRUE(is_daemon_unreachable(request_result_));
}

// One connection served by a thread of the test: it reads the request line, writes `reply` and closes.
class OneShotServer {
public:
    OneShotServer(std::filesystem::path path, std::string reply) : path_(std::move(path)) {
        // Listening starts before the constructor returns, so a client can connect at once, even
        // if the thread has not reached accept yet.
        listener_ = listen_at(path_);
        if (listener_ < 0) throw IoError::last();
        thread_ = std::thread([this, reply = std::move(reply)] {
            const int client = ::accept(listener_, nullptr, nullptr);
            char byte;
            while (::read(client, &byte, 1) == 1) {
                request_line_.push_back(byte);
                if (byte == '\n') break;
            }
            std::size_t sent = 0;
            // A single write may take only part of a reply of 2 MB, so the rest is sent in further
            // rounds.
            while (sent < reply.size()) {
                const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(client);
        });
    }
    ~OneShotServer() {
        // The thread still uses the listener, so it has to end before the descriptor is closed. It
        // ends only after a client has connected, so each server needs one exchange. Removing the
        // path lets another server listen there.
        join();
        ::close(listener_);
        std::filesystem::remove(path_);
    }

    // The request line received (after the exchange is over).
    const std::string& request_line() {
        // Joining first makes the line complete and safe to read from this thread, which does not
        // share a lock with the writer.
        join();
        return request_line_;
    }

private:
    void join() {
        if (thread_.joinable()) thread_.join();
    }

    std::filesystem::path path_;
    int listener_ = -1;
    std::string request_line_;
    std::thread thread_;
};

// An ok reply whose whole text has exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
    const std::string head = R"({"status":"ok","data":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(LocalApiTest, AReplyOfTheFrameSizeIsReadAndOneByteMoreIsRefused) {
    constexpr std::size_t kFrame = 2097152;
    {
        OneShotServer server(socket_path(), reply_of_size(kFrame));
        // The 25 bytes are the JSON around the string, so the data is the frame size less 25.
        EXPECT_EQ(request({LocalRequest::Status{}}).as_string().size(), kFrame - 25);
    }
    {
        OneShotServer server(socket_path(), reply_of_size(kFrame + 1));
        EXPECT_EQ(failure_of({LocalRequest::Status{}}), "The local zantrove daemon returned more than 2097152 bytes.");
    }
}

TEST_F(LocalApiTest, AFullListenQueueIsRetriedUntilTheLimit) {
    const auto path = socket_path();
    // Nothing ever accepts on this listener, and its queue is as short as possible.
    const int listener = listen_at(path, 0);
    ASSERT_GE(listener, 0);
    const sockaddr_un address = unix_address(path);
    std::vector<int> pending;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so that connect fails once the queue is full instead of waiting. The open
        // sockets are kept in pending because each holds its place in the queue.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        pending.push_back(fd);
    }
    // A full queue may be a passing state, so the client has to go on trying and then report the
    // time limit, not a failed connection.
    EXPECT_EQ(failure_of({LocalRequest::Status{}}, 300ms),
              "Timed out waiting for the local zantrove daemon after 70 seconds.");
    for (int fd : pending)
        ::close(fd);
    ::close(listener);
}

// On the real runtime, a request made by a task inside an operation's span carries its trace, through the time
// limit's own task.
TEST_F(LocalApiTest, ATracedTaskSendsItsTrace) {
    OneShotServer server(socket_path(), R"({"status":"ok","data":null})");
    testing::LogCapture capture;
    Runtime runtime;
    auto span = operation_span("fedcba9876543210fedcba9876543210");
    // The coroutine runs on the runtime's threads. The promise brings its end back to this thread,
    // and get rethrows its exception, if there was one.
    std::promise<void> done;
    asio::co_spawn(span_executor(runtime.executor(), span),
                   local_request_with_timeout(socket_path(), {LocalRequest::Status{}}),
                   [&](std::exception_ptr error, const json::Value&) {
                       if (error) {
                           done.set_exception(error);
                       } else {
                           done.set_value();
                       }
                   });
    done.get_future().get();
    // The trace is the id given to operation_span, added as the last member. request_line waits
    // for the server thread to finish.
    EXPECT_EQ(server.request_line(),
              "{\"command\":\"status\",\"protocolVersion\":4,\"cancelOnDisconnect\":true,"
              "\"trace\":\"fedcba9876543210fedcba9876543210\"}\n");
}

TEST_F(LocalApiTest, OnTheRuntimeTheLimitStopsAWaitingRead) {
    // The reply would come after 5 s, so only the limit of 200 ms can end the request in time.
    start_double(R"({"replies":{"status":{"delayMs":5000,"data":null}}})");
    Runtime runtime;
    std::promise<void> done;
    asio::co_spawn(task_executor(runtime.executor()),
                   local_request_with_timeout(socket_path(), {LocalRequest::Status{}}, 200ms),
                   [&](std::exception_ptr error, const json::Value&) {
                       if (error) {
                           done.set_exception(error);
                       } else {
                           done.set_value();
                       }
                   });
    try {
        // The exception keeps its type through the promise, which is what lets the handler below
        // match TimeoutError.
        done.get_future().get();
        FAIL() << "expected the time limit";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e), "Timed out waiting for the local zantrove daemon after 70 seconds.");
    }
}

// The actor has no threadId, and there is no error member, so the tests can see how missing
// members are filled in.
const std::string kEvent =
    R"({"id":"a1","at":1700000000000,"kind":"tool_call","phase":"started","actor":{"name":"codex"},)"
    R"("peer":{"name":"claude","threadId":"t"},"detail":"zantrove.ask"})";

TEST_F(LocalApiTest, StreamDeliversEventsLineByLine) {
    // The event is itself JSON, so dump quotes and escapes it for use as a string in the script.
    // The added \r checks that a line ending in \r\n is read like any other.
    start_double(R"({"streamEnd":"close","events":[
        {"raw":)" +
                 nlohmann::json(kEvent + "\r").dump() + R"(},
        {"event":{"id":"a1","kind":"tool_call","phase":"completed","actor":{"name":"codex"},"detail":"done"}},
        {"raw":""},
        {"raw":"never read"}]})");
    LocalStream s = stream();
    StreamInterval interval(io_.get_executor(), 1h);

    StreamItem first = next(s, interval);
    ASSERT_EQ(first.kind, Kind::Event);
    // Encoding the event again shows what was kept: the time is now a floating point number, and
    // the missing threadId and error are written as null.
    EXPECT_EQ(encode_activity_event(*first.event),
              R"({"id":"a1","at":1700000000000.0,"kind":"tool_call","phase":"started",)"
              R"("actor":{"name":"codex","threadId":null},"peer":{"name":"claude","threadId":"t"},)"
              R"("detail":"zantrove.ask","error":null})");
    StreamItem second = next(s, interval);
    ASSERT_EQ(second.kind, Kind::Event);
    EXPECT_EQ(second.event->phase, ActivityPhase::completed);
    EXPECT_FALSE(second.event->peer);
    // An empty line is not skipped. It fails as JSON with nothing in it.
    StreamItem empty = next(s, interval);
    ASSERT_EQ(empty.kind, Kind::Failed);
    EXPECT_EQ(render_chain(empty.error),
              "The local zantrove daemon streamed malformed JSON.: EOF while parsing a value at line 1 column 1");
}

TEST_F(LocalApiTest, StreamEndsAndTicksWhileWaiting) {
    // The cut falls inside a word: the first 40 characters end in `"kind":"to`, so neither half is
    // valid JSON by itself.
    const std::string head = kEvent.substr(0, 40);
    const std::string rest = kEvent.substr(40);
    start_double(R"({"streamEnd":"close","events":[
        {"raw":)" +
                 nlohmann::json(head).dump() + R"(,"noNewline":true},
        {"afterMs":300,"raw":)" +
                 nlohmann::json(rest).dump() + R"(}]})");
    LocalStream s = stream();
    StreamInterval interval(io_.get_executor(), 20ms);
    int ticks = 0;
    StreamItem item = next(s, interval);
    // Each tick interrupts a read that has half a line in hand. If those bytes were dropped, the
    // second half alone would fail to parse. The bound on ticks keeps the loop from running
    // forever.
    while (item.kind == Kind::Tick && ticks < 1000) {
        ++ticks;
        item = next(s, interval);
    }
    EXPECT_GT(ticks, 0);  // the half line waited in the buffer while the interval ticked
    ASSERT_EQ(item.kind, Kind::Event);
    EXPECT_EQ(item.event->id, "a1");
    // Ticks may still come before the closing of the connection is seen, so they are skipped.
    do {
        item = next(s, interval);
    } while (item.kind == Kind::Tick);
    EXPECT_EQ(item.kind, Kind::Ended);
}

TEST_F(LocalApiTest, AStoppedIntervalNeverTicksAndTicksAgainOnceStarted) {
    start_double(R"({"streamEnd":"hold","events":[
        {"afterMs":200,"raw":)" +
                 nlohmann::json(kEvent).dump() + R"(}]})");
    LocalStream s = stream();
    // Due at every call while it runs: the event 200 ms away would come after a tick.
    StreamInterval interval(io_.get_executor(), std::chrono::nanoseconds(1));
    interval.set_running(false);
    EXPECT_FALSE(interval.due());
    StreamItem item = next(s, interval);
    ASSERT_EQ(item.kind, Kind::Event);
    EXPECT_EQ(item.event->id, "a1");

    interval.set_running(true);
    // The double holds the connection open and has no more events, so a tick is the only item that
    // can come.
    EXPECT_EQ(next(s, interval).kind, Kind::Tick);
}

TEST_F(LocalApiTest, ReadyTicksAndLinesAlternateAtRandomWithoutLosingEvents) {
    std::string events = R"({"streamEnd":"hold","events":[)";
    for (int i = 0; i < 40; ++i) {
        if (i > 0) events += ",";
        events += R"({"event":{"id":"e)" + std::to_string(i) +
                  R"(","kind":"tool_call","phase":"started","actor":{"name":"a"},"detail":"d"}})";
    }
    start_double(events + "]}");
    LocalStream s = stream();
    std::this_thread::sleep_for(200ms);  // let every line arrive
    StreamInterval interval(io_.get_executor(), std::chrono::nanoseconds(1));
    std::vector<std::string> ids;
    int ticks = 0, calls = 0;
    // The interval is due at every call and the lines have arrived, so both are ready each time.
    // If ticks always won, the 10000 calls would run out before the 40th event.
    while (ids.size() < 40 && calls++ < 10000) {
        StreamItem item = next(s, interval);
        if (item.kind == Kind::Tick) ++ticks;
        if (item.kind == Kind::Event) ids.push_back(item.event->id);
        // The text after << is evaluated only when the check fails, that is, when the item does
        // carry an error.
        ASSERT_NE(item.kind, Kind::Failed) << render_chain(item.error);
    }
    ASSERT_EQ(ids.size(), 40u);
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(ids[i], "e" + std::to_string(i));
    // The loop stops at the 40th event, so these ticks came between lines. If lines always won,
    // there would be none.
    EXPECT_GT(ticks, 0);
}

TEST_F(LocalApiTest, StreamOpeningFailures) {
    // Each opening takes the next of the four replies. A close before the first line has its own
    // message here, whereas for a single request it shows up as malformed JSON.
    start_double(R"({"replies":{"activity":[{"error":"Sign in first."},{"close":true},{"raw":"[]\n"},
        {"delayMs":2000,"data":null}]}})");
    EXPECT_EQ(stream_failure(), "zantrove daemon request failed: Sign in first.");
    EXPECT_EQ(stream_failure(), "The local zantrove daemon closed the stream before replying.");
    EXPECT_EQ(stream_failure(),
              "The local zantrove daemon streamed malformed JSON.: missing field `status` at line 1 column 2");
    EXPECT_EQ(stream_failure(200ms), "Timed out waiting for the local zantrove daemon after 70 seconds.");
}

TEST_F(LocalApiTest, StreamLineLongerThanTheFrameFails) {
    // The first line opens the stream normally. The second is 2097153 bytes long, one more than
    // the frame size, and gives a failed item.
    OneShotServer server(socket_path(), "{\"status\":\"ok\",\"data\":null}\n" + std::string(2097153, 'x') + "\n");
    LocalStream s = stream();
    StreamInterval interval(io_.get_executor(), 1h);
    StreamItem item = next(s, interval);
    ASSERT_EQ(item.kind, Kind::Failed);
    EXPECT_EQ(render_chain(item.error), "Failed to read the local zantrove daemon stream.: max line length exceeded");
}

}  // namespace
}  // namespace zantrove
