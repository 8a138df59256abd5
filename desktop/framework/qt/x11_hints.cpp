/*
 * Talks to the X server directly through xcb for what Qt does not offer: setting window manager
 * hints and finding a window's true place on the screen. Both functions take the connection from
 * Qt and do nothing on other platforms or without a window.
 */
#include "desktop/framework/qt/x11_hints.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <QGuiApplication>
#include <QWindow>
#include <xcb/xcb.h>

namespace zantrove::framework {

namespace {

// Interning creates the atom if the server does not know it yet. Each call waits for the server's
// reply, which xcb allocates with malloc, hence the free deleter.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

void apply_x11_hints(QWindow* window, const X11Hints& hints) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());

    std::vector<xcb_atom_t> states;
    if (hints.sticky) states.push_back(atom(connection, "_NET_WM_STATE_STICKY"));
    if (hints.skip_taskbar) {
        states.push_back(atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"));
        states.push_back(atom(connection, "_NET_WM_STATE_SKIP_PAGER"));
    }
    if (hints.above) states.push_back(atom(connection, "_NET_WM_STATE_ABOVE"));
    // Replace mode overwrites the whole state list, so states set earlier are lost, and with no
    // hint chosen the list becomes empty.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(states.size()), states.data());
    if (hints.sticky) {
        // EWMH reserves this value for a window that appears on all desktops.
        const std::uint32_t all_desktops = 0xFFFFFFFF;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"),
                            XCB_ATOM_CARDINAL, 32, 1, &all_desktops);
    }
    // xcb buffers requests; without the flush the last changes could still be unsent when the
    // window is mapped.
    xcb_flush(connection);
}

std::optional<Rect> x11_screen_rect(QWindow* window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window) return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    // The geometry reply places a window relative to its parent, so only its size is used;
    // translating the window's corner (0, 0) to the root gives the screen position however deeply
    // it is embedded.
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> position(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !position) return std::nullopt;
    return Rect{{position->dst_x, position->dst_y}, {geometry->width, geometry->height}};
}

}  // namespace zantrove::framework
