#include "desktop/src/activity.hpp"

#include <utility>

namespace zantrove::desktop {

namespace {

ActivityLog::Clock millis_of(std::shared_ptr<const Clock> clock) {
    return [clock = std::move(clock)] { return clock->unix_millis(); };
}

}  // namespace

ActivityState::ActivityState(std::shared_ptr<const Clock> clock) : log_(millis_of(std::move(clock))) {}

void ActivityState::record(ActivityEvent event) {
    std::lock_guard lock(mutex_);
    log_.record(std::move(event));
}

std::vector<ActivityEvent> ActivityState::snapshot() {
    std::lock_guard lock(mutex_);
    return log_.snapshot();
}

}  // namespace zantrove::desktop
