#pragma once

#include <functional>
#include <memory>

namespace zantrove {

// Watches for the requests to end this process that the system or the user's session sends (here SIGTERM and
// SIGINT), so that the program can end in order instead of being cut off. The handler runs once, on a thread of
// the watch's own, at the first request; later requests are ignored. One watch per process, made before other
// threads start; once it is destroyed the handler is no longer called.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void()> handler);
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace zantrove
