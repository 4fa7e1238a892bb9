#include "Platform.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#if defined(__linux__)
#include <X11/Xlib.h>
#endif

// Linux and Windows have neither an application-wide appearance nor a dock: the colour scheme the
// main view applies already follows the theme, and the window icon comes from the window itself.

namespace vantorell
{

namespace
{
std::atomic<bool> terminationSignal{ false };
static_assert (std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void noteTermination (int)
{
    terminationSignal.store (true);
}
} // namespace

void watchTerminationSignals()
{
#if defined(SIGTERM)
    std::signal (SIGTERM, noteTermination);
#endif
    std::signal (SIGINT, noteTermination);
}

bool terminationRequested() noexcept
{
    return terminationSignal.load();
}

void setVantorellAppearance (int) {}

void setVantorellDockIcon() {}

void prepareNativeDisplay()
{
    // The framework's message queue is a socket pair: a message posted from another thread while
    // the queue closes at exit writes to a closed socket, which would end the process with SIGPIPE
    // rather than fail the write. Nothing here relies on that signal.
    std::signal (SIGPIPE, SIG_IGN);
#if defined(__linux__)
    // The framework installs a handler that ignores X errors only for its own application class;
    // other hosts (the component tests, the snapshot tool) would get Xlib's default, which ends
    // the process on a harmless error such as a query on a window that is already gone.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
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
