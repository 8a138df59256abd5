/*
 * Moves a release from the feed into memory and from there to the installer, with UpdateState as
 * the meeting point. The loop alternates attempts and waits: an attempt fills the downloaded slot,
 * the outcome is written to the status, and the tray offer follows on the main thread. The tray
 * item, the command and Quit share one install function, which empties the slot before it does
 * anything else. The clean uninstall stops the loop first and then clears the slot.
 */
#include "desktop/src/update.hpp"

#include <exception>
#include <filesystem>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/tray_menu.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/runtime.hpp"
#include "packages/platform/src/fs.hpp"
#include "packages/platform/src/process.hpp"

namespace zantrove::desktop {

namespace fs = std::filesystem;

namespace {

// Ends when the delay has passed or the watch is woken, whichever comes first.
asio::awaitable<void> wait_or_wake(UpdateState& state, Duration delay) {
    using namespace asio::experimental::awaitable_operators;
    // The operator cancels whichever side loses, so neither a timer nor a queued waiter is left
    // over for the next round.
    co_await (state.clock->sleep(delay) || state.wake.notified());
}

// One attempt: the version of the release that is ready, or none when the feed announces nothing.
asio::awaitable<std::optional<std::string>> attempt(framework::App& app, UpdateState& state) {
    {
        // The block releases the lock before the feed is asked; otherwise a Quit or an install
        // would have to wait for the whole download.
        AsyncMutex::Guard guard = co_await state.downloaded_lock.lock();
        if (state.downloaded) co_return state.downloaded->update.version;
    }
    std::unique_ptr<framework::Updater> updater;
    // Each stage has a handler of its own, so that the recorded error names the stage that failed.
    try {
        updater = app.build_updater();
    } catch (...) {
        rethrow_with("The updater could not be configured.");
    }
    std::optional<framework::UpdateDescriptor> update;
    try {
        update = co_await updater->check();
    } catch (...) {
        rethrow_with("The update check against the release proxy failed.");
    }
    if (!update) co_return std::nullopt;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = co_await updater->download(*update);
    } catch (...) {
        rethrow_with("The update download failed.");
    }
    // Copied now because the descriptor is moved into the state before the version is returned.
    std::string version = update->version;
    AsyncMutex::Guard guard = co_await state.downloaded_lock.lock();
    state.downloaded = DownloadedUpdate{std::move(*update), std::move(bytes)};
    co_return version;
}

asio::awaitable<void> record(UpdateState& state, const std::optional<std::string>& ready,
                             const std::exception_ptr& failure) {
    AsyncRwLock::WriteGuard guard = co_await state.status_lock.write();
    if (failure) {
        log::warn(kUpdateTarget, "The update check failed.", {{"error", failure}});
        // Only the error changes; a version reported earlier stays in the status.
        state.status.error = render_chain(failure);
        co_return;
    }
    if (ready) {
        log::info(kUpdateTarget, "Checked for desktop updates.", {{"ready", *ready}});
    } else {
        log::info(kUpdateTarget, "Checked for desktop updates.");
    }
    // An attempt that found nothing passes an empty value, which clears a version shown before.
    state.status.ready = ready;
    state.status.error.reset();
}

// Whether this user's daemon runs from the application's resource copy of the tool. Anything that cannot be told
// counts as no.
asio::awaitable<bool> daemon_runs_from_app(framework::App& app, const UpdateDaemon& daemon) {
    fs::path resource;
    std::optional<Probe> probe;
    try {
        resource = app.resolve_resource(std::string("zantrove") + kExeSuffix);
        probe = co_await probe_daemon(daemon.setup, daemon.timings);
    } catch (...) {
        co_return false;
    }
    if (!probe || !probe->executable) co_return false;
    // Resolving links reads the disk, so it runs as blocking work. A resource copy that does not
    // exist gives no path, and the answer becomes no.
    auto make_canonical = [resource]() -> std::optional<fs::path> {
        std::error_code error;
        fs::path canonical = fs::canonical(resource, error);
        if (error) return std::nullopt;
        return canonical;
    };
    const std::optional<fs::path> canonical = co_await spawn_blocking(std::move(make_canonical));
    // A daemon running from /usr/local/bin/zantrove does not match a resource at
    // /opt/zantrove/zantrove, so the install leaves it running.
    co_return canonical&& same_path(canonical->string(), probe->executable->string());
}

// Takes the release by value: the coroutine's frame owns the bytes until the installer has
// finished with them.
asio::awaitable<void> install(framework::App& app, UpdateState& state, DownloadedUpdate update) {
    std::exception_ptr failure;
    try {
        std::unique_ptr<framework::Updater> updater = app.build_updater();
        co_await updater->install(update.update, update.bytes);
    } catch (...) {
        // Carried out of the handler because co_await is not allowed inside a catch block, and the
        // status lock below needs it.
        failure = std::current_exception();
    }
    if (!failure) co_return;
    {
        AsyncRwLock::WriteGuard guard = co_await state.status_lock.write();
        // The release was taken out of the state before the install, so there is nothing ready any
        // more.
        state.status.ready.reset();
        state.status.error = render_chain(failure);
    }
    throw Error("Installing the downloaded update failed.", failure);
}

}  // namespace

UpdateState::UpdateState(UpdateDaemon daemon, std::shared_ptr<const Clock> clock, UpdateTimings timings)
    : daemon(std::move(daemon)), clock(std::move(clock)), timings(timings) {}

void start_update_watch(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    TaskHandle<void> task = spawn_detached(app.runtime().executor(), update_loop(app));
    // The loop may already be running at this point; that does no harm, as it does not use the
    // handle.
    std::lock_guard lock(state.task_mutex);
    state.task = std::move(task);
}

asio::awaitable<void> update_loop(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    co_await wait_or_wake(state, state.timings.first_wait);
    for (;;) {
        std::optional<std::string> ready;
        std::exception_ptr failure;
        try {
            ready = co_await attempt(app, state);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // Stopped in the middle of an attempt: end without a word.
            asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
            // An abort also surfaces as an exception from the attempt. Without this test it would
            // be logged and shown as a failed check; rethrown, it ends the loop and reaches the
            // one waiting in stop_update_watch. An ordinary failure finds no cancellation and goes
            // on to be recorded.
            if (cancellation.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
        }
        co_await record(state, ready, failure);
        if (ready) {
            // Runs after every attempt that has a release, also one already offered; offer_update
            // ignores the repeats. The version is copied into the callback.
            auto offer = [&app, version = *ready] { offer_update(app, version); };
            co_await on_main(std::move(offer));
        }
        // With the default timings a failed attempt is repeated after 1800 seconds, half an hour,
        // and any other after 14400 seconds, four hours.
        co_await wait_or_wake(state, failure ? state.timings.after_failure : state.timings.after_check);
    }
}

asio::awaitable<UpdateStatus> current_update_status(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    AsyncRwLock::ReadGuard guard = co_await state.status_lock.read();
    co_return state.status;
}

asio::awaitable<bool> install_downloaded_update(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    std::optional<DownloadedUpdate> taken;
    {
        AsyncMutex::Guard guard = co_await state.downloaded_lock.lock();
        // When a tray click and Quit arrive together, the first to get the lock takes the release
        // and the other finds none.
        taken = std::exchange(state.downloaded, std::nullopt);
    }
    if (!taken) co_return false;
    const bool stop_first = co_await daemon_runs_from_app(app, state.daemon);
    if (stop_first) {
        try {
            co_await stop_daemon(state.daemon.setup, state.daemon.timings);
        } catch (...) {
            rethrow_with("The daemon running from the app could not stop for the update.");
        }
    }
    co_await install(app, state, std::move(*taken));
    co_return true;
}

asio::awaitable<void> apply_downloaded_update(framework::App& app) {
    const bool installed = co_await install_downloaded_update(app);
    if (!installed) throw Error(std::string(kNoDownloadedUpdate));
    app.restart();
}

asio::awaitable<void> install_update_on_quit(framework::App& app) {
    try {
        co_await install_downloaded_update(app);
    } catch (...) {
        log::warn(kUpdateTarget, "Could not install the downloaded update while quitting.",
                  {{"error", std::current_exception()}});
    }
    // Outside the try block, so that a failed install cannot keep the program from quitting.
    app.exit(0);
}

asio::awaitable<void> stop_update_watch(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    TaskHandle<void> task;
    {
        std::lock_guard lock(state.task_mutex);
        // The handle is moved out so that the mutex is free before the wait: a coroutine may
        // resume on another thread, and a std::mutex must be unlocked by the thread that locked
        // it.
        task = std::exchange(state.task, TaskHandle<void>());
    }
    if (!task) co_return;
    task.abort();
    try {
        // Waits for the real end of the loop, after which no attempt can store a release.
        // TaskAborted is the expected outcome.
        co_await task.result();
    } catch (const TaskAborted&) {
    } catch (...) {
        log::warn(kUpdateTarget, "The update task failed while stopping for uninstall.",
                  {{"error", std::current_exception()}});
    }
}

asio::awaitable<void> discard_downloaded_update(framework::App& app) {
    UpdateState& state = app.state<UpdateState>();
    AsyncMutex::Guard guard = co_await state.downloaded_lock.lock();
    state.downloaded.reset();
}

}  // namespace zantrove::desktop
