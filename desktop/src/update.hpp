#pragma once

// The desktop's own update cycle: UpdateState, the update watch (a task that checks the update feed, downloads a
// newer release at once, keeps it in memory and offers it in the tray), the status the dashboard shows, and the
// three ways a downloaded release is installed: the tray item "Restart to update to {}", the command apply_update,
// and Quit. Checking, downloading and installing are the self-update plug-in's (App::build_updater).

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "apps/service/src/local_api/daemon_process.hpp"
#include "desktop/framework/app.hpp"
#include "desktop/framework/updater.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/clock.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kUpdateTarget = "zantrove_desktop_lib::update";
inline constexpr std::string_view kNoDownloadedUpdate = "No downloaded update is ready to install.";

// The outcome the dashboard shows.
struct UpdateStatus {
    // The version of the release that is downloaded and ready to install.
    std::optional<std::string> ready;
    // The last failure of an attempt or an install, rendered with its causes.
    std::optional<std::string> error;
};

// A release downloaded and verified by the plug-in, kept in memory until it is installed or discarded.
struct DownloadedUpdate {
    framework::UpdateDescriptor update;
    std::vector<std::uint8_t> bytes;
};

// The update watch's pauses: before the first attempt, after a failed one, after any other.
struct UpdateTimings {
    Duration first_wait = std::chrono::seconds(15);
    Duration after_failure = std::chrono::seconds(1800);
    Duration after_check = std::chrono::seconds(14400);
};

// The daemon an install may have to stop first: this user's daemon, when it runs from the application's resource
// copy of the tool.
struct UpdateDaemon {
    DaemonSetup setup;
    DaemonTimings timings;
};

// Managed state, one per process, built by the set-up hook before start_update_watch. Its locks are never held
// across a check, a download, a daemon request or an install, and no two of them are held at once.
class UpdateState {
public:
    UpdateState(UpdateDaemon daemon, std::shared_ptr<const Clock> clock, UpdateTimings timings = {});
    UpdateState(const UpdateState&) = delete;
    UpdateState& operator=(const UpdateState&) = delete;

    // Wakes the watch early; one notification sent while it does not wait is kept for its next wait.
    Notify wake;

    AsyncRwLock status_lock;
    UpdateStatus status;  // under status_lock

    AsyncMutex downloaded_lock;
    std::optional<DownloadedUpdate> downloaded;  // under downloaded_lock

    std::mutex task_mutex;
    TaskHandle<void> task;  // under task_mutex; the watch's, from start_update_watch until stop_update_watch

    const UpdateDaemon daemon;
    const std::shared_ptr<const Clock> clock;
    const UpdateTimings timings;
};

// Starts the update watch (update_loop) as a task of the runtime and records its handle. The set-up hook's last step.
void start_update_watch(framework::App& app);

// The watch: waits first_wait (or a wake), then runs attempts for ever, each followed by a wait of after_failure or
// after_check that a wake ends early. An attempt reports a waiting downloaded release again without asking the feed;
// otherwise it builds the updater, checks the feed and downloads a newer release into `downloaded`. Outcomes go to
// `status` and the log; a ready release is offered in the tray.
boost::asio::awaitable<void> update_loop(framework::App& app);

// A copy of the status.
boost::asio::awaitable<UpdateStatus> current_update_status(framework::App& app);

// Takes the downloaded release (false when there is none) and installs it, stopping first a daemon that runs from the
// application's resource copy of the tool. The release is gone afterwards whatever happens. Failures: "The daemon
// running from the app could not stop for the update." (status untouched) and "Installing the downloaded update
// failed." (status: nothing ready, the installer's error).
boost::asio::awaitable<bool> install_downloaded_update(framework::App& app);

// Installs the downloaded release and restarts the application (the event loop ends before a caller's answer can
// reach the page). Failures: those of install_downloaded_update, and "No downloaded update is ready to install."
// when there is none.
boost::asio::awaitable<void> apply_downloaded_update(framework::App& app);

// Quit: installs a downloaded release (a failure is logged as "Could not install the downloaded update while
// quitting."), then exits with code 0 in every case.
boost::asio::awaitable<void> install_update_on_quit(framework::App& app);

// Stops the watch for the clean uninstall: aborts the recorded task and waits for its end. Succeeds at once when none
// was recorded; a task that had failed on its own is logged ("The update task failed while stopping for uninstall.")
// and still counts as stopped.
boost::asio::awaitable<void> stop_update_watch(framework::App& app);

// Drops the downloaded release, so that neither Quit nor the tray's offer installs it any more: the clean uninstall
// does this once the watch has stopped.
boost::asio::awaitable<void> discard_downloaded_update(framework::App& app);

}  // namespace zantrove::desktop
