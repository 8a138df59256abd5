#pragma once

#include <optional>

#include "desktop/framework/geometry.hpp"

class QWindow;

namespace zantrove::framework {

struct X11Hints {
    bool sticky = false;        // on all workspaces
    bool skip_taskbar = false;  // no taskbar or pager entry
    bool above = false;         // above other windows
};

// Sets the window's EWMH state before it is mapped (the window manager reads it at map time). Does nothing when
// the application does not run on X11.
void apply_x11_hints(QWindow* window, const X11Hints& hints);

// Where the window is on the screen and how large (physical pixels), as the X server says: of a window embedded in
// another program's window (a tray icon in its tray host) Qt knows only the place inside the host and the size it
// asked for. Nothing when the application does not run on X11.
std::optional<Rect> x11_screen_rect(QWindow* window);

}  // namespace zantrove::framework
