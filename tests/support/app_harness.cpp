#include "tests/support/app_harness.h"

#ifdef PYXTON_HARNESS_HAVE_XLIB
#include <X11/Xlib.h>
#endif

namespace testsupport {

#ifdef PYXTON_HARNESS_HAVE_XLIB
namespace {
// Xlib's own handler ends the process on an error, such as a window that is
// already gone; here the send just counts as failed.
int sendFailed = 0;
int NoteError(Display* /*display*/, XErrorEvent* /*error*/) {
    sendFailed = 1;
    return 0;
}
} // namespace
#endif

bool CloseLikeAWindowManager(const std::string& display, const std::string& window) {
#ifdef PYXTON_HARNESS_HAVE_XLIB
    if (window.empty()) {
        return false;
    }
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr) {
        return false;
    }
    sendFailed = 0;
    const auto previous = XSetErrorHandler(NoteError);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = std::stoul(window);
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    XSetErrorHandler(previous);
    return sent != 0 && sendFailed == 0;
#else
    (void)display;
    (void)window;
    return false;
#endif
}

} // namespace testsupport
