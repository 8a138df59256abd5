#include "desktop/src/activity.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/desktop_state.hpp"
#include "desktop/src/tray.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

namespace {

ActivityLog::Clock millis_of(std::shared_ptr<const Clock> clock) {
    return [clock = std::move(clock)] { return clock->unix_millis(); };
}

// The busy flag follows the session's own log: true while one of its activities is unfinished. The interval only
// runs meanwhile: without an unfinished activity a tick could only find the flag false again (time only takes groups
// away), so an idle stream is waited on with no timer at all.
void update_busy(TrayState& tray, ActivityLog& session, StreamInterval& interval) {
    const bool busy = session.has_unfinished();
    tray.set_busy(busy);
    interval.set_running(busy);
}

// One connection: opens the stream and follows it to its end. Returns normally when the daemon closed the stream;
// throws on every failure (a broken established stream is logged here).
asio::awaitable<void> follow_stream(framework::App& app, const ActivityStreamConfig& config) {
    const LocalRequest request{LocalRequest::Activity{}};
    LocalStream stream = co_await local_stream(pipe_name(config.paths), request, config.timings.limit);

    ActivityState& activity = app.state<ActivityState>();
    TrayState& tray = app.state<TrayState>();
    ActivityLog session(millis_of(config.clock));
    StreamInterval interval(co_await asio::this_coro::executor, config.timings.tick);
    interval.set_running(false);
    for (;;) {
        StreamItem item = co_await next_stream_item(stream, interval);
        switch (item.kind) {
            case StreamItem::Kind::Event:
                session.record(*item.event);
                activity.record(*item.event);
                update_busy(tray, session, interval);
                app.emit("activity", activity_event_json(*item.event));
                break;
            case StreamItem::Kind::Tick:
                update_busy(tray, session, interval);
                break;
            case StreamItem::Kind::Ended:
                co_return;
            case StreamItem::Kind::Failed:
                log::warn(kActivityTarget, "Lost the daemon's activity stream.", {{"error", item.error}});
                std::rethrow_exception(item.error);
        }
    }
}

// After a completed clean uninstall nothing of ours may appear on disk again, and finding the daemon's socket can
// make the private state folder.
bool uninstalled(framework::App& app) {
    return app.states().has<DesktopState>() && app.state<DesktopState>().uninstall_completed.load();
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

asio::awaitable<void> run_activity_stream(framework::App& app, ActivityStreamConfig config) {
    TrayState& tray = app.state<TrayState>();
    for (;;) {
        bool clean = false;
        try {
            if (!uninstalled(app)) {
                co_await follow_stream(app, config);
                clean = true;
            }
        } catch (...) {
            // Only a broken established stream is logged (by follow_stream); the rest is only retried.
        }
        tray.set_busy(false);
        co_await config.clock->sleep(clean ? config.timings.after_end : config.timings.after_failure);
    }
}

void spawn_activity_stream(framework::App& app, ActivityStreamConfig config) {
    spawn_detached(app.runtime().executor(), run_activity_stream(app, std::move(config)));
}

}  // namespace zantrove::desktop
