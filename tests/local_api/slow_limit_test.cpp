/*
 * Sends a status request to a Unix socket that listens but never accepts, and checks that the
 * client gives up with a TimeoutError and its exact text; the wait is real, so the test takes at
 * least 70 seconds.
 */
#include <cstring>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "apps/service/src/local_api/client.hpp"
#include "packages/base/src/error.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unix_socket.hpp"

namespace zantrove {
namespace {

// The real 70-second limit: a daemon that accepts the request and never answers.
TEST(LocalRequestLimit, ASilentDaemonTimesOutAfter70Seconds) {
    testing::TempDir dir;
    const auto path = dir / "zantrove.sock";
    const int listener = testing::listen_at(path);  // the kernel queues the connection; nobody ever reads it
    ASSERT_GE(listener, 0);

    boost::asio::io_context io;
    auto result =
        boost::asio::co_spawn(io, local_request_with_timeout(path, {LocalRequest::Status{}}), boost::asio::use_future);
    // The spawned coroutine doesn't start before io.run(), so the clock covers its whole life. The
    // future then holds its result or exception.
    const auto started = std::chrono::steady_clock::now();
    io.run();
    const auto waited = std::chrono::steady_clock::now() - started;
    try {
        result.get();
        FAIL() << "expected the time limit";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(render_chain(e), "Timed out waiting for the local zantrove daemon after 70 seconds.");
    }
    EXPECT_GE(waited, std::chrono::seconds(70));
    ::close(listener);
}

}  // namespace
}  // namespace zantrove
