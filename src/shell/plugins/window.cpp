/*
 * Implements the window plugin's set_size. The arguments are parsed into a WindowSize and checked
 * against the target window's existence and the display's physical limit, then passed to the
 * WindowHost. keep_inside is a separate helper that moves and shrinks a resized frame into a
 * monitor's work area.
 */
#include "plugins/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "vorn/commands/args.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

// Upper bound on a logical side at parse time; the tighter physical check comes later in set_size.
constexpr double kMaxLogical = 1'000'000;

Result<double> read_dimension(const Json& obj, const char* key, WindowSize::Unit unit) {
    auto it = obj.find(key);
    if (it == obj.end()) return err(std::string("missing field `") + key + "`");
    const Json& v = *it;
    if (unit == WindowSize::Unit::Physical) {
        // Physical sides must be JSON integers, so 100.0 parsed as a float is rejected even though
        // it is whole.
        if (!v.is_number_integer()) {
            return err(std::string("`") + key + "` must be a whole number of pixels");
        }
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u == 0 ||
                u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return err(std::string("`") + key + "` is out of range");
            }
            return static_cast<double>(u);
        }
        // Reached only for negative integers, since non-negative ones are stored unsigned.
        return err(std::string("`") + key + "` is out of range");
    }
    if (!v.is_number()) return err(std::string("`") + key + "` must be a number");
    const double d = v.get<double>();
    // NaN, infinities, zero, negatives and values above kMaxLogical are refused.
    if (!std::isfinite(d) || d <= 0 || d > kMaxLogical) {
        return err(std::string("`") + key + "` is out of range");
    }
    return d;
}

Result<WindowSize> read_size(const Json& value) {
    // The size object must hold exactly one key naming the unit, e.g. {"Logical": {"width": 800,
    // "height": 600}}.
    if (!value.is_object() || value.size() != 1) {
        return err(std::string("expected {\"Logical\": {...}} or {\"Physical\": {...}}"));
    }
    WindowSize size;
    const auto only = value.begin();
    const std::string& unit_name = only.key();
    const Json& dims = only.value();
    if (unit_name == "Logical") {
        size.unit = WindowSize::Unit::Logical;
    } else if (unit_name == "Physical") {
        size.unit = WindowSize::Unit::Physical;
    } else {
        return err(std::string("expected {\"Logical\": {...}} or {\"Physical\": {...}}"));
    }
    if (!dims.is_object()) return err(std::string("the size must be an object"));
    // Width is checked before height, so an error reports only the first bad field.
    auto w = read_dimension(dims, "width", size.unit);
    if (!w) return err(std::move(w).error());
    auto h = read_dimension(dims, "height", size.unit);
    if (!h) return err(std::move(h).error());
    size.width = *w;
    size.height = *h;
    return size;
}

class WindowPlugin final : public Plugin {
  public:
    explicit WindowPlugin(WindowHost& host) : host_(host) {}
    std::string_view name() const override { return "window"; }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        if (call.command != "set_size") return false;
        set_size(call, reply);
        return true;
    }

  private:
    void set_size(const PluginCall& call, const commands::Reply& reply) {
        auto args = commands::ObjectArguments::of(call.command, call.args, "value");
        if (!args) {
            reply.reject(std::move(args).error());
            return;
        }
        auto given_label = args->optional_text("label");
        if (!given_label) {
            reply.reject(std::move(given_label).error());
            return;
        }
        const std::string label = given_label->value_or(std::string(call.window_label));
        // Only an explicitly given label is checked; the calling window's own label is assumed to
        // exist.
        if (given_label->has_value() && !host_.has_window(label)) {
            reply.reject(args->invalid("label", "no window has this label"));
            return;
        }
        auto size = args->required("value", read_size);
        if (!size) {
            reply.reject(std::move(size).error());
            return;
        }
        // A window larger than the display can show freezes it: refuse, and keep the size.
        const double scale =
            size->unit == WindowSize::Unit::Logical ? std::max(1, host_.scale_factor(label)) : 1;
        // For example, Logical 20000 at scale 2 gives 40000 physical pixels and is refused, as is
        // Physical 40000; a reported scale below 1 counts as 1.
        if (size->width * scale > kMaxPhysicalSide || size->height * scale > kMaxPhysicalSide) {
            reply.reject(args->invalid("value",
                                       "the size is larger than the display can show (at most "
                                       "32767 physical pixels on a side)"));
            return;
        }
        // Only here does the window change; every rejection above leaves it as it was.
        auto done = host_.set_size(label, *size);
        if (!done) {
            reply.reject(done.error());
            return;
        }
        reply.resolve("null");
    }

    WindowHost& host_;
};

}  // namespace

ScreenRect keep_inside(ScreenRect frame, const ScreenRect& work_area) {
    const auto place = [](int& at, int& length, int start, int room) {
        length = std::min(length, room);
        // The length is cut to the room first, so the clamp range start..start+room-length is
        // never inverted. For example, with a work area at x 0 of width 1920 and a frame at x 1800
        // of width 400, x becomes 1520.
        at = std::clamp(at, start, start + room - length);
    };
    // A negative work-area side counts as zero room, which shrinks a non-negative frame side to 0
    // and puts it at the area's start.
    place(frame.x, frame.width, work_area.x, std::max(0, work_area.width));
    place(frame.y, frame.height, work_area.y, std::max(0, work_area.height));
    return frame;
}

std::unique_ptr<Plugin> make_window_plugin(WindowHost& host) {
    return std::make_unique<WindowPlugin>(host);
}

}  // namespace vorn::shell
