/*
 * Keeps the tray's state and runs its busy animation as a detached task. set_busy changes the flag
 * and wakes animate_tray, which steps through the frames until the flag is false, then shows the
 * still icon and waits again. Image changes are handed to the main thread through on_main.
 */
#include "desktop/src/tray.hpp"

#include <algorithm>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/png_image.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

namespace {

// The images of frames 1 to 9, by their index in A to G.
constexpr std::array<std::size_t, 9> kFrameImages{0, 1, 2, 3, 4, 5, 6, 0, 0};
// One busy cycle: frames 1 to 8, then frame 9 for the rest of the 22 steps.
constexpr std::size_t kCycleSteps = 22;

// The result has ten entries, the still icon and nine decoded frames, so the last index is 9.
std::vector<framework::Image> decode_frames(framework::Image still,
                                            std::span<const std::span<const std::uint8_t>, 7> images) {
    std::vector<framework::Image> frames;
    frames.push_back(std::move(still));
    for (std::size_t image : kFrameImages)
        frames.push_back(decode_png(images[image]));
    return frames;
}

}  // namespace

TrayState::TrayState(framework::Image still, framework::Menu& tray_menu,
                     std::span<const std::span<const std::uint8_t>, 7> images, TrayTimings waits)
    : frames(decode_frames(std::move(still), images)), menu(tray_menu), timings(waits) {}

void TrayState::set_busy(bool value) {
    // exchange returns the old value, so setting true twice wakes the task once.
    if (busy.exchange(value) != value) wake.notify_one();
}

void TrayState::record_hidden(Instant at) {
    std::lock_guard lock(last_hidden_mutex_);
    last_hidden_ = at;
}

std::optional<TrayState::Instant> TrayState::last_hidden() const {
    std::lock_guard lock(last_hidden_mutex_);
    return last_hidden_;
}

void spawn_tray_animation(framework::App& app) {
    spawn_detached(app.runtime().executor(), animate_tray(app));
}

asio::awaitable<void> animate_tray(framework::App& app) {
    TrayState& tray = app.state<TrayState>();
    for (;;) {
        co_await tray.wake.notified();
        // Step 0 shows frame 1 and step 7 frame 8; steps 8 to 21 all give min(step + 1, 9) = 9.
        // The flag is read between steps, so a stop takes effect after the current wait.
        for (std::size_t step = 0; tray.busy.load(); step = (step + 1) % kCycleSteps) {
            co_await set_tray_frame(app, tray.frames[std::min(step + 1, tray.frames.size() - 1)]);
            co_await sleep_for(tray.timings.animation_step);
        }
        co_await set_tray_frame(app, tray.frames[0]);
    }
}

asio::awaitable<void> set_tray_frame(framework::App& app, const framework::Image& image) {
    auto change = [&app, &image] {
        framework::TrayIcon* icon = app.tray_icon("main");
        if (icon) icon->set_image(image);
    };
    // Caught here so that one failed change does not end the endless loop in animate_tray.
    try {
        co_await on_main(std::move(change));
    } catch (...) {
        log::warn(kTrayTarget, "Could not update the tray icon.", {{"error", std::current_exception()}});
    }
}

}  // namespace zantrove::desktop
