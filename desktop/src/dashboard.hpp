#pragma once

// The dashboard window "main" as a flyout of the tray icon: shown beneath (or above) the icon, hidden, toggled by a
// click on the icon. Show requests are ordered by TrayState::generation: each hide and each new request advance it,
// and a request whose number is no longer current does nothing. While the icon has no position yet, a request tries
// again every TrayTimings::show_retry, as often as its attempts allow.
//
// Tray hosts of the StatusNotifier kind do not tell where the icon is; a request made by a click on the icon then
// places the window at the pointer's position of that click as if the icon were there.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "desktop/framework/app.hpp"
#include "desktop/framework/tray.hpp"

namespace zantrove::desktop {

inline constexpr std::uint8_t kShowAttempts = 40;

// Every hide advances TrayState::generation, which cancels pending show requests. Throws when window "main" is
// missing or cannot be hidden.
void hide_dashboard(framework::App& app);

// Places and shows the dashboard when `generation` is still current; main thread. Throws at the first step that
// fails (the window may have moved but stayed hidden).
void show_dashboard_at_tray(framework::App& app, std::uint64_t generation, std::uint8_t attempts,
                            std::optional<framework::Point> pointer = std::nullopt);

// A new show request: advances TrayState::generation and shows with 40 attempts.
void request_dashboard(framework::App& app, std::optional<framework::Point> pointer = std::nullopt);

// Hides a shown dashboard; shows a hidden one, unless it was hidden less than 300 ms ago.
void toggle_dashboard(framework::App& app, std::optional<framework::Point> pointer = std::nullopt);

// The tray icon's click handler: a left click (or double click) toggles the dashboard.
void on_tray_icon_event(framework::App& app, const framework::TrayClick& click);

}  // namespace zantrove::desktop
