#pragma once

// The daemon's live activity: ActivityState, the recent activity that every snapshot shows.

#include <memory>
#include <mutex>
#include <vector>

#include "apps/service/src/local_api/activity.hpp"
#include "packages/base/src/clock.hpp"

namespace zantrove::desktop {

// The recent activity, grouped by activity. Written only by the activity stream, read by every snapshot; each call
// holds the lock for one recording or one copy.
class ActivityState {
public:
    explicit ActivityState(std::shared_ptr<const Clock> clock = system_clock());
    ActivityState(const ActivityState&) = delete;
    ActivityState& operator=(const ActivityState&) = delete;

    void record(ActivityEvent event);
    // Every retained event, group after group, after expired and surplus groups have gone.
    std::vector<ActivityEvent> snapshot();

private:
    std::mutex mutex_;
    ActivityLog log_;
};

}  // namespace zantrove::desktop
