/*
 * Blocks the stop signals in the calling thread, whose mask later threads inherit, then takes one
 * with sigwait(). A parent's death and an expired lifetime both arrive as SIGTERM, so there is a
 * single way out.
 */
#include "tests/doubles/http_server/double_process.hpp"

#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace zantrove::testing {

namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

void block_stop_signals() {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop(std::chrono::seconds lifetime) {
    // Detached, since a signal may end the wait long before the sleep is over.
    std::thread timer([lifetime] {
        std::this_thread::sleep_for(lifetime);
        kill(getpid(), SIGTERM);
    });
    timer.detach();
    const sigset_t signals = stop_signals();
    int received = 0;
    sigwait(&signals, &received);
}

}  // namespace zantrove::testing
