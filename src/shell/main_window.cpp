// The window and its web view: the web context with its persistent profile, the window's
// set-up from its configuration, its placement when the page resizes it (the window plugin's
// host; the placement rule is in plugins/window.cpp), and the process's shutdown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "protocol.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::UniqueHandle;
using vorn::base::Unit;

namespace vorn::shell {
namespace {

constexpr const char* kIpcHandler = "ipc";

// The page's background (ui/styles.css, `html, body`): the web view and the window are painted
// in it before the page's first frame and wherever a resize uncovers what the page has not
// drawn yet, so the window never flashes white.
constexpr GdkRGBA kPageBackground{35.0 / 255, 35.0 / 255, 35.0 / 255, 1.0};
constexpr const char* kWindowCss = "window { background-color: #232323; }";

using UserScriptRef = UniqueHandle<WebKitUserScript, webkit_user_script_unref>;

}  // namespace

// --- WindowHost ------------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) const {
    return window_ != nullptr && label == label_;
}

int GtkShell::scale_factor(std::string_view label) const {
    if (!has_window(label)) return 1;
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Result<Unit> GtkShell::set_size(std::string_view label, const WindowSize& size) {
    if (!has_window(label)) return err(std::string("window not found"));
    double w = size.width, h = size.height;
    if (size.unit == WindowSize::Unit::Physical) {
        const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
        w /= scale;
        h /= scale;
    }
    const int width = std::max(1, static_cast<int>(std::lround(w)));
    const int height = std::max(1, static_cast<int>(std::lround(h)));
    gtk_window_resize(window_, width, height);
    keep_on_screen(width, height);
    return Unit{};
}

// The window is moved only as far as it must, and made no larger than the work area. A
// maximised or full-screen window is left to the window manager.
void GtkShell::keep_on_screen(int width, int height) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk_window == nullptr || gtk_window_is_maximized(window_)) return;
    if ((gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FULLSCREEN) != 0) return;
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
    if (monitor == nullptr) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width <= 0 || area.height <= 0) return;
    // The frame's place now; the window manager's frame adds its own size to the window's.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    const int extra_w = std::max(0, frame.width - gdk_window_get_width(gdk_window));
    const int extra_h = std::max(0, frame.height - gdk_window_get_height(gdk_window));
    const ScreenRect wanted{frame.x, frame.y, width + extra_w, height + extra_h};
    const ScreenRect placed =
        keep_inside(wanted, ScreenRect{area.x, area.y, area.width, area.height});
    if (placed.width != wanted.width || placed.height != wanted.height) {
        gtk_window_resize(window_, std::max(1, placed.width - extra_w),
                          std::max(1, placed.height - extra_h));
    }
    if (placed.x != wanted.x || placed.y != wanted.y) {
        gtk_window_move(window_, placed.x, placed.y);
    }
}

// --- Set-up ----------------------------------------------------------------------------------

void GtkShell::open_web_context() {
    const std::string& id = ctx_->identity.identifier;
    const GText data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
    const GText cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
    data_manager_.reset(webkit_website_data_manager_new(
        "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
    context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                           &GtkShell::on_asset_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void GtkShell::open_window(const WindowConfig& w) {
    label_ = w.label;
    const GRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), !w.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings.get(),
                                                w.devtools.value_or(ctx_->devtools));
    // The page is flat 2-D (no canvas, video or WebGL): without compositing it starts and
    // paints sooner and takes less memory, most of all on software rendering.
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    const GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    g_signal_connect(content.get(), "script-message-with-reply-received::ipc",
                     G_CALLBACK(&GtkShell::on_ipc_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                           kIpcHandler, nullptr);
    plugins_.for_each([&](const Plugin& p) {
        const std::string script(p.page_script());
        if (script.empty()) return;
        const UserScriptRef s(
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(content.get(), s.get());
    });

    // The view is a widget: the window's container takes it over below.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                         "settings", settings.get(), "user-content-manager",
                                         content.get(), nullptr));
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&GtkShell::on_script_dialog), this);
    webkit_web_view_set_background_color(view_, &kPageBackground);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, w.title.c_str());
    const GRef<GtkCssProvider> css(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), kWindowCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_window_set_default_size(window_, static_cast<int>(std::lround(w.width)),
                                static_cast<int>(std::lround(w.height)));
    if (w.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, w.resizable);
    gtk_window_set_decorated(window_, w.decorations);
    gtk_window_set_deletable(window_, w.closable);
    gtk_window_set_skip_taskbar_hint(window_, w.skip_taskbar);
    gtk_window_set_keep_above(window_, w.always_on_top);
    gtk_window_set_accept_focus(window_, w.focusable);
    gtk_window_set_focus_on_map(window_, w.focus);
    const WindowIcon& icon = ctx_->default_window_icon;
    if (icon.rgba != nullptr && icon.width > 0 && icon.height > 0) {
        const GRef<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
            static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
        gtk_window_set_icon(window_, pixbuf.get());
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);

    webkit_web_view_load_uri(view_, asset_url(w.url).c_str());
    if (w.visible) gtk_widget_show_all(GTK_WIDGET(window_));
    if (w.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

// --- Shutdown --------------------------------------------------------------------------------

// Takes the web view down first, so that the engine's helper processes write out what they
// hold (local storage among it), then exits without running the destructors of objects that
// other threads may still use.
void GtkShell::end_process(int code) {
    if (window_ != nullptr) {
        GtkWidget* w = GTK_WIDGET(window_);
        window_ = nullptr;
        gtk_widget_destroy(w);
    }
    view_ = nullptr;
    context_.reset();
    data_manager_.reset();
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::fflush(nullptr);
    std::_Exit(code);
}

void GtkShell::on_window_destroyed(GtkWidget*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const auto window_gone = [shell] {
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        gtk_main_quit();
    };
    guard_callback(window_gone, [&](const char*) { window_gone(); });
}

}  // namespace vorn::shell
