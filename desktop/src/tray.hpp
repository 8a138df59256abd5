#pragma once

// TrayState: everything around the tray icon. The frames of its busy animation, the tray menu, the counter and
// instant that keep the dashboard's show and hide requests in order, the update offer, and the flags that other
// parts set (busy: an activity is unfinished; dialog_open: a native dialog of the dashboard is up). And the
// animation task: while busy, one frame every step (A, B to G, then resting on A for 2 s); otherwise the still icon
// once, then nothing at all until the next wake-up.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/framework/geometry.hpp"
#include "desktop/framework/tray.hpp"
#include "packages/base/src/async_lock.hpp"
#include "packages/base/src/runtime.hpp"

namespace zantrove::desktop {

inline constexpr std::string_view kTrayTarget = "zantrove_desktop_lib::tray";

// The waits of the tray (tests shorten them).
struct TrayTimings {
    Duration animation_step = std::chrono::milliseconds(125);
    Duration show_retry = std::chrono::milliseconds(125);
};

// What the update offer put into the tray menu (its item is the menu's "apply-update").
struct UpdateOffer {
    std::string version;
};

class TrayState {
public:
    using Instant = std::chrono::steady_clock::time_point;

    // Frame 0 is the still icon; frames 1 to 9 decode the images A, B, C, D, E, F, G, A, A. Throws the decoding
    // error of the first image that does not decode. `menu` is the tray icon's menu, which lives for the process.
    TrayState(framework::Image still, framework::Menu& menu, std::span<const std::span<const std::uint8_t>, 7> images,
              TrayTimings timings = {});
    TrayState(const TrayState&) = delete;
    TrayState& operator=(const TrayState&) = delete;

    // Stores the busy flag; wakes the animation when the value changed.
    void set_busy(bool value);

    void record_hidden(Instant at);
    std::optional<Instant> last_hidden() const;

    const std::vector<framework::Image> frames;
    framework::Menu& menu;
    const TrayTimings timings;
    Notify wake;
    // Advanced by every hide of the dashboard and every new show request.
    std::atomic<std::uint64_t> generation{0};
    std::mutex update_offer_mutex;
    std::optional<UpdateOffer> update_offer;  // under update_offer_mutex
    std::atomic<bool> busy{false};
    std::atomic<bool> dialog_open{false};

private:
    mutable std::mutex last_hidden_mutex_;
    std::optional<Instant> last_hidden_;
};

// Starts animate_tray as a detached task of the application's runtime.
void spawn_tray_animation(framework::App& app);

// The animation task's body: never returns while the process runs.
asio::awaitable<void> animate_tray(framework::App& app);

// Shows the image in tray icon "main" (nothing without one); a failure is logged as "Could not update the tray
// icon.".
asio::awaitable<void> set_tray_frame(framework::App& app, const framework::Image& image);

}  // namespace zantrove::desktop
