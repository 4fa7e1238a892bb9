#include "Platform.h"

#include <initializer_list>

#if defined(__linux__)
#include <X11/Xlib.h>
#endif

// Linux and Windows have neither an application-wide appearance nor a dock: the colour scheme the
// main view applies already follows the theme, and the window icon comes from the window itself.

namespace vantorell
{

void setVantorellAppearance (int) {}

void setVantorellDockIcon() {}

void prepareNativeDisplay()
{
#if defined(__linux__)
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    for (char const* name :
         { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE", "_NET_WM_PING",
           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL" })
        XInternAtom (display, name, False);
    // Kept open: a server without other clients resets when its last connection closes, and the
    // reset would drop the atoms again.
    static auto* const keptOpen = display;
    (void) keptOpen;
#endif
}

} // namespace vantorell
