#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "packages/base/src/error.hpp"
#include "packages/platform/src/termination.hpp"

namespace zantrove {

struct TerminationWatch::State {
    std::mutex mutex;
    std::function<void()> handler;  // empty once the watch is gone
};

namespace {

// The signal handler only writes a byte here, which is async-signal-safe; the watch's thread reads it.
int g_request_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_request_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationWatch::TerminationWatch(std::function<void()> handler) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    if (::pipe2(g_request_pipe, O_CLOEXEC) != 0) throw IoError::last();
    // A full pipe must never block the handler: one byte is all the watch needs.
    ::fcntl(g_request_pipe[1], F_SETFL, O_NONBLOCK);
    std::thread([state = state_, read_end = g_request_pipe[0]] {
        char byte;
        ssize_t count;
        do
            count = ::read(read_end, &byte, 1);
        while (count < 0 && errno == EINTR);
        if (count != 1) return;
        std::lock_guard lock(state->mutex);
        if (state->handler) state->handler();
    }).detach();
    struct sigaction action = {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationWatch::~TerminationWatch() {
    std::lock_guard lock(state_->mutex);
    state_->handler = nullptr;
}

}  // namespace zantrove
