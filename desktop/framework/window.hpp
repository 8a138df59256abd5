#pragma once

#include <optional>
#include <string>

#include "desktop/framework/geometry.hpp"

namespace zantrove::framework {

// A monitor: the part not covered by panels and docks (physical pixels) and its scale factor.
struct Monitor {
    Rect work_area;
    double scale_factor = 1.0;
};

// A window of the application. Every method must be called on the main thread; a failure throws zantrove::Error.
class Window {
public:
    virtual ~Window() = default;

    virtual const std::string& label() const = 0;
    virtual bool is_visible() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void set_focus() = 0;
    // Outer position and size in physical pixels.
    virtual Point outer_position() const = 0;
    virtual Size outer_size() const = 0;
    virtual void set_position(Point position) = 0;
    virtual double scale_factor() const = 0;
    // The monitor that holds the point (physical pixels), if any does, and the primary monitor, if there is one.
    virtual std::optional<Monitor> monitor_at(Point point) const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual Point cursor_position() const = 0;
};

}  // namespace zantrove::framework
