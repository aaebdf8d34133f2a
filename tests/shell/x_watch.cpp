// Watches what an X11 window shows, frame by frame, for a while; optionally presses a key first
// (through XTest, as a keyboard would).
//
//   vorn_x_watch <window id> <milliseconds> [--key KEYSYM] [--region X Y W H] [--until RRGGBB]
//
// Reads the window's image (or the region, in window coordinates) every few milliseconds and
// prints one line:
//   frames=N white_max=F changes=C first_change_ms=A settled_ms=S
// white_max: the largest share of a frame's pixels that are white (every channel >= 0xF0);
// changes: frames that differ from the one before; first_change_ms: when the first of them
// was read; settled_ms: when the frame that stays to the end was first read. Times count from
// the key press (or from the start). A frame that cannot be read (the window is being resized
// under the reader) is skipped.
// With --until, it stops at the first frame in which at least 0.1 % of the pixels have that
// colour (each channel within 3) and prints "seen_ms=T"; it exits 1 when none did in time.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

bool read_failed = false;
int on_error(Display*, XErrorEvent*) {
    read_failed = true;
    return 0;
}

struct Frame {
    std::vector<std::uint32_t> pixels;
    double white = 0;
    double share_of_colour = 0;  // of the --until colour
};

long until_colour = -1;  // 0xRRGGBB, or -1

bool near(std::uint32_t p, std::uint32_t want) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((p >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        if (a - b > 3 || b - a > 3) return false;
    }
    return true;
}

bool grab(Display* d, Window w, int x, int y, int width, int height, Frame& out) {
    XWindowAttributes attrs{};
    read_failed = false;
    if (XGetWindowAttributes(d, w, &attrs) == 0 || attrs.map_state != IsViewable) return false;
    if (width <= 0) {
        x = 0;
        y = 0;
        width = attrs.width;
        height = attrs.height;
    }
    if (x + width > attrs.width || y + height > attrs.height) return false;
    XImage* image = XGetImage(d, w, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    XSync(d, False);
    if (image == nullptr || read_failed) {
        if (image != nullptr) XDestroyImage(image);
        return false;
    }
    out.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::size_t white = 0, coloured = 0, i = 0;
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            const auto p = image->bits_per_pixel == 32
                               ? reinterpret_cast<const std::uint32_t*>(
                                     image->data +
                                     static_cast<std::ptrdiff_t>(row) * image->bytes_per_line)[col]
                               : static_cast<std::uint32_t>(XGetPixel(image, col, row));
            out.pixels[i++] = p;
            if ((p & 0xF0F0F0) == 0xF0F0F0) ++white;
            if (until_colour >= 0 && near(p, static_cast<std::uint32_t>(until_colour))) {
                ++coloured;
            }
        }
    }
    out.white = static_cast<double>(white) / static_cast<double>(out.pixels.size());
    out.share_of_colour = static_cast<double>(coloured) / static_cast<double>(out.pixels.size());
    XDestroyImage(image);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <window id> <ms> [--key KEYSYM] [--region X Y W H]\n",
                     argv[0]);
        return 2;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const long duration_ms = std::strtol(argv[2], nullptr, 10);
    const char* key = nullptr;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            key = argv[++i];
        } else if (std::strcmp(argv[i], "--region") == 0 && i + 4 < argc) {
            rx = std::atoi(argv[++i]);
            ry = std::atoi(argv[++i]);
            rw = std::atoi(argv[++i]);
            rh = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--until") == 0 && i + 1 < argc) {
            until_colour = std::strtol(argv[++i], nullptr, 16);
        } else {
            std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(on_error);
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    if (key != nullptr) {
        const KeySym sym = XStringToKeysym(key);
        const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
        if (code == 0) {
            std::fprintf(stderr, "%s: no key %s\n", argv[0], key);
            return 2;
        }
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XSync(d, False);
        start = Clock::now();
    }
    const auto ms_since = [&start](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };
    Frame last, frame;
    bool have_last = false;
    long frames = 0, changes = 0;
    double white_max = 0, first_change = -1, settled = 0;
    const auto end = start + std::chrono::milliseconds(duration_ms);
    while (Clock::now() < end) {
        const auto taken = Clock::now();
        if (grab(d, window, rx, ry, rw, rh, frame)) {
            ++frames;
            if (until_colour >= 0 && frame.share_of_colour >= 0.001) {
                std::printf("seen_ms=%.0f\n", ms_since(taken));
                XCloseDisplay(d);
                return 0;
            }
            if (frame.white > white_max) white_max = frame.white;
            if (!have_last || frame.pixels != last.pixels) {
                if (have_last) {
                    ++changes;
                    if (first_change < 0) first_change = ms_since(taken);
                }
                settled = ms_since(taken);
                std::swap(last, frame);
                have_last = true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("frames=%ld white_max=%.4f changes=%ld first_change_ms=%.0f settled_ms=%.0f\n",
                frames, white_max, changes, first_change, settled);
    XCloseDisplay(d);
    return frames > 0 && until_colour < 0 ? 0 : 1;
}
