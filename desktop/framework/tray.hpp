#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/framework/geometry.hpp"

namespace zantrove::framework {

// The native menu of a tray icon. Items are found by id; positions count items and separators from 0.
// Every method must be called on the main thread; a failure throws zantrove::Error.
class Menu {
public:
    virtual ~Menu() = default;

    virtual void append_item(const std::string& id, const std::string& text, bool enabled = true) = 0;
    virtual void append_separator() = 0;
    virtual void insert_item(std::size_t position, const std::string& id, const std::string& text,
                             bool enabled = true) = 0;
    virtual void insert_separator(std::size_t position) = 0;
    virtual bool contains(const std::string& id) const = 0;
    virtual void set_text(const std::string& id, const std::string& text) = 0;
    virtual std::optional<std::string> text(const std::string& id) const = 0;
    virtual void set_enabled(const std::string& id, bool enabled) = 0;
    virtual std::size_t size() const = 0;
};

enum class MouseButton { left, right, middle };

// A click (or a double click's second click) on the tray icon: the button, the cursor position and the icon's own
// rectangle (physical pixels; empty when the tray host does not tell where the icon is).
struct TrayClick {
    MouseButton button = MouseButton::left;
    Point position;
    std::optional<Rect> icon_rect;
};

// A tray icon with an id, a tooltip, an image and a menu that opens on the right button.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    virtual const std::string& id() const = 0;
    virtual void set_image(const Image& image) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual Menu& menu() = 0;
    // Where the icon is, when the tray host tells.
    virtual std::optional<Rect> rect() const = 0;
    // Handlers run on the main thread.
    virtual void on_click(std::function<void(const TrayClick&)> handler) = 0;
    virtual void on_menu_item(std::function<void(const std::string& id)> handler) = 0;
};

}  // namespace zantrove::framework
