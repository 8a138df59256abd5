#pragma once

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

}  // namespace zantrove::framework
