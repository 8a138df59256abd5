/*
 * Raises real signals in the test process to check that a live TerminationWatch runs its handler
 * for the first request to end and stays quiet at the second.
 */
#include "packages/platform/src/termination.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <signal.h>

#include <gtest/gtest.h>

namespace zantrove {
namespace {

using namespace std::chrono_literals;

TEST(TerminationWatch, CallsTheHandlerOnceAtTheFirstRequestToEnd) {
    std::atomic<int> calls{0};
    std::promise<void> called;
    {
        TerminationWatch watch([&] {
            // Later calls are counted too, but must not touch the promise, which can be set once.
            if (calls++ == 0) called.set_value();
        });
        ASSERT_EQ(::raise(SIGTERM), 0);  // the process goes on: the watch only hands the request on
        ASSERT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
        ASSERT_EQ(::raise(SIGINT), 0);
    }
    EXPECT_EQ(calls.load(), 1);
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace zantrove
