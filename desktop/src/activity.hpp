#pragma once

#include <mutex>

#include "apps/service/src/local_api/activity.hpp"

namespace zantrove::desktop {

// The recent activity of the daemon: written by the activity stream task, read by every snapshot. Hold `mutex` for
// each use of `log`.
struct ActivityState {
    std::mutex mutex;
    ActivityLog log;
};

}  // namespace zantrove::desktop
