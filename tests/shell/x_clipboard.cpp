// Prints the text that the X11 clipboard (the CLIPBOARD selection) holds, as UTF-8, as a paste
// would take it; waits at most two seconds for the owner's answer.
//
//   vorn_x_clipboard        exit 0: the text (possibly empty); 1: no owner, no text, or no answer
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// At most this much text is read (a secret is far shorter).
constexpr long kMaxLongs = 64 * 1024;

bool wait_for_answer(Display* display, Window window, XEvent& event) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "VORN_CLIPBOARD", False);
    int code = 1;
    if (XGetSelectionOwner(display, clipboard) == None) {
        std::fprintf(stderr, "the clipboard has no owner\n");
    } else {
        const Window window =
            XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
        XFlush(display);
        XEvent event{};
        if (!wait_for_answer(display, window, event)) {
            std::fprintf(stderr, "the clipboard's owner did not answer\n");
        } else if (event.xselection.property == None) {
            std::fprintf(stderr, "the clipboard holds no text\n");
        } else {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, kMaxLongs, True, AnyPropertyType,
                                   &type, &format, &count, &left, &data) == Success &&
                format == 8) {
                std::fwrite(data, 1, count, stdout);
                code = 0;
            } else {
                std::fprintf(stderr, "the clipboard's text could not be read\n");
            }
            if (data != nullptr) XFree(data);
        }
        XDestroyWindow(display, window);
    }
    XCloseDisplay(display);
    return code;
}
