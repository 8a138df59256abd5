#include <string>

// shellapi.h needs the types of windows.h.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "packages/base/src/error.hpp"
#include "packages/platform/src/browser_launch.hpp"
#include "packages/platform/src/win32.hpp"

namespace zantrove {

void launch_browser(const std::string& address) {
    // The shell would read the address only up to a NUL and open another one.
    if (address.find('\0') != std::string::npos) {
        throw Error("Cannot open " + address, std::make_exception_ptr(win32::error(ERROR_INVALID_PARAMETER)));
    }
    const std::wstring file = win32::wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No message box of the shell's own; the hand-over is done when the call returns.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) win32::fail("Cannot open " + address, ::GetLastError());
}

}  // namespace zantrove
