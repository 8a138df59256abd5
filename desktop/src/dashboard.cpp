/*
 * Shows, hides and toggles the main window as a flyout at the tray icon. A left click either hides
 * the window or makes a show request, which takes a new generation number and tries to place the
 * window at once. If no position is known, a timed retry is posted back to the main thread with
 * the same number and one attempt fewer. Hiding records its time, which the toggle consults before
 * showing again.
 */
#include "desktop/src/dashboard.hpp"

#include <chrono>

#include "apps/service/src/diagnostics/log.hpp"
#include "desktop/src/placement.hpp"
#include "desktop/src/tray.hpp"
#include "packages/base/src/error.hpp"
#include "packages/base/src/task.hpp"

namespace zantrove::desktop {

namespace {

constexpr auto kToggleGuard = std::chrono::milliseconds(300);

framework::Window& main_window(framework::App& app) {
    framework::Window* window = app.window("main");
    if (!window) throw Error("The window main was not found.");
    return *window;
}

// Where the icon is, when the tray host tells; else where the click was.
std::optional<framework::Rect> icon_position(framework::App& app, std::optional<framework::Point> pointer) {
    if (framework::TrayIcon* icon = app.tray_icon("main")) {
        const std::optional<framework::Rect> rect = icon->rect();
        // An empty rectangle counts as no position, so the pointer, as a rectangle of zero size,
        // is tried next.
        if (rect && rect->size.width > 0 && rect->size.height > 0) return rect;
    }
    if (pointer) return framework::Rect{*pointer, {0, 0}};
    return std::nullopt;
}

void show_dashboard_retry(framework::App& app, std::uint64_t generation, std::uint8_t attempts,
                          std::optional<framework::Point> pointer) {
    try {
        // A retry is scheduled with at least one attempt left; from 0 the subtraction would wrap
        // to 255 in the eight-bit parameter.
        show_dashboard_at_tray(app, generation, attempts - 1, pointer);
    } catch (...) {
        log::warn(kTrayTarget, "Could not open the dashboard beneath the tray.", {{"error", std::current_exception()}});
    }
}

asio::awaitable<void> defer_show_dashboard(framework::App& app, std::uint64_t generation, std::uint8_t attempts,
                                           std::optional<framework::Point> pointer) {
    co_await sleep_for(app.state<TrayState>().timings.show_retry);
    try {
        // The wait runs on the runtime's executor, so the window work has to be posted back to the
        // main thread.
        app.post_to_main(
            [&app, generation, attempts, pointer] { show_dashboard_retry(app, generation, attempts, pointer); });
    } catch (...) {
        log::warn(kTrayTarget, "Could not defer opening the dashboard.", {{"error", std::current_exception()}});
    }
}

}  // namespace

void hide_dashboard(framework::App& app) {
    TrayState& tray = app.state<TrayState>();
    // Advanced before the window is looked up, so waiting retries are cancelled even when the
    // lookup or the hide throws.
    tray.generation.fetch_add(1);
    main_window(app).hide();
    tray.record_hidden(std::chrono::steady_clock::now());
}

void show_dashboard_at_tray(framework::App& app, std::uint64_t generation, std::uint8_t attempts,
                            std::optional<framework::Point> pointer) {
    // A retry carrying number 5 stops here once a hide or a newer request has moved the counter to
    // 6.
    if (app.state<TrayState>().generation.load() != generation) return;
    framework::Window& window = main_window(app);
    const std::optional<framework::Rect> icon = icon_position(app, pointer);
    if (!icon) {
        if (attempts > 0) {
            // Starting with 40 attempts, there is one immediate try and up to 40 retries before
            // the warning below.
            spawn_detached(app.runtime().executor(), defer_show_dashboard(app, generation, attempts, pointer));
        } else {
            log::warn(kTrayTarget, "Could not open the dashboard: the tray icon has no position.");
        }
        return;
    }
    std::optional<framework::Monitor> monitor = window.monitor_at(icon->position);
    if (!monitor) monitor = window.primary_monitor();
    // The scale is that of the monitor under the icon, where the window is going. The window's own
    // scale serves when no monitor is found.
    const double scale = monitor ? monitor->scale_factor : window.scale_factor();
    const std::optional<framework::Rect> work_area =
        monitor ? std::optional<framework::Rect>(monitor->work_area) : std::nullopt;
    window.set_position(dashboard_position({*icon, window.outer_size(), scale, work_area}));
    window.show();
    window.set_focus();
}

void request_dashboard(framework::App& app, std::optional<framework::Point> pointer) {
    // fetch_add returns the old value, so 1 is added to get the number now current: a counter at 4
    // gives request 5.
    const std::uint64_t generation = app.state<TrayState>().generation.fetch_add(1) + 1;
    show_dashboard_at_tray(app, generation, kShowAttempts, pointer);
}

void toggle_dashboard(framework::App& app, std::optional<framework::Point> pointer) {
    if (main_window(app).is_visible()) {
        hide_dashboard(app);
        return;
    }
    const std::optional<TrayState::Instant> hidden = app.state<TrayState>().last_hidden();
    // Clicking the icon can first take the focus from the dashboard and so hide it; without this
    // guard the same click would reopen it. After a hide, a click 200 ms later is ignored and one
    // at 300 ms shows the window.
    if (hidden && std::chrono::steady_clock::now() - *hidden < kToggleGuard) return;
    request_dashboard(app, pointer);
}

void on_tray_icon_event(framework::App& app, const framework::TrayClick& click) {
    if (click.button != framework::MouseButton::left) return;
    try {
        toggle_dashboard(app, click.position);
    } catch (...) {
        log::warn(kTrayTarget, "Could not toggle the dashboard from the tray.", {{"error", std::current_exception()}});
    }
}

}  // namespace zantrove::desktop
