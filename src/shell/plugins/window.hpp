#pragma once
// The core `window` plugin. Of the window commands the console's page uses only `set_size`;
// the other allowed ones are not implemented.
#include <memory>
#include <string_view>

#include "plugin.hpp"
#include "vorn/base/result.hpp"

namespace vorn::shell {

struct WindowSize {
    enum class Unit { Logical, Physical } unit = Unit::Logical;
    double width = 0;  // Logical: finite and > 0; Physical: a whole number in 1..2^31-1
    double height = 0;
};

// What the window plugin needs of the windowing side. Called on the main thread.
class WindowHost {
  public:
    virtual ~WindowHost() = default;
    virtual bool has_window(std::string_view label) const = 0;
    virtual base::Result<base::Unit> set_size(std::string_view label, const WindowSize& size) = 0;
    // Physical pixels per logical pixel of the window.
    virtual int scale_factor(std::string_view /*label*/) const { return 1; }
};

// A rectangle on the screen, in logical pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Where a window's frame goes once it has been given a new size: `frame` is its place with the
// new size (the top-left corner where it is now), `work_area` the part of its monitor that
// windows may use. The frame moves only as far as it must to lie inside the work area, and
// shrinks to the work area when it is larger.
ScreenRect keep_inside(ScreenRect frame, const ScreenRect& work_area);

// The most physical pixels on a side of a window that the display can show.
inline constexpr double kMaxPhysicalSide = 32767;

// `set_size` takes {"label": optional window label (the calling window when absent or null),
// "value": {"Logical": {"width", "height"}} or {"Physical": {"width", "height"}}}.
std::unique_ptr<Plugin> make_window_plugin(WindowHost& host);

}  // namespace vorn::shell
