#pragma once

// The daemon's live activity: ActivityState, the recent activity that every snapshot shows, and the task that
// follows the daemon's activity stream for the life of the process. The task records each event, keeps the tray's
// busy flag true while an activity of the current connection is unfinished, and hands each event to the page as
// the event "activity". When the stream cannot be opened or ends it opens it again: 1 s after a clean end, 3 s after
// a failure.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/local_api/activity.hpp"
#include "apps/service/src/local_api/client.hpp"
#include "desktop/framework/app.hpp"
#include "packages/base/src/clock.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/paths.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kActivityTarget = "zantrove_desktop_lib::activity";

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

// The waits of the stream (tests shorten the interval and the limit; the waits between connections go through the
// clock).
struct ActivityStreamTimings {
    Duration tick = std::chrono::seconds(1);
    Duration after_end = std::chrono::seconds(1);
    Duration after_failure = std::chrono::seconds(3);
    Duration limit = kLocalRequestLimit;
};

struct ActivityStreamConfig {
    ActivityStreamConfig(Paths paths, std::shared_ptr<const Clock> clock, ActivityStreamTimings timings = {})
        : paths(std::move(paths)), clock(std::move(clock)), timings(timings) {}

    // The daemon's socket is found from these folders before every connection.
    Paths paths;
    // Times the waits between connections and the expiry of unfinished activities.
    std::shared_ptr<const Clock> clock;
    ActivityStreamTimings timings;
};

// The task's body: never returns. Reaches ActivityState and TrayState through the application.
boost::asio::awaitable<void> run_activity_stream(framework::App& app, ActivityStreamConfig config);

// Starts run_activity_stream as a detached task of the application's runtime.
void spawn_activity_stream(framework::App& app, ActivityStreamConfig config);

}  // namespace zantrove::desktop
