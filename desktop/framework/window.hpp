#pragma once

#include <optional>
#include <string>

#include "desktop/framework/geometry.hpp"

namespace zantrove::framework {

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
    // The work area (the screen without panels) of the monitor that holds the point, if any monitor does.
    virtual std::optional<Rect> work_area_at(Point point) const = 0;
    virtual Point cursor_position() const = 0;
};

}  // namespace zantrove::framework
