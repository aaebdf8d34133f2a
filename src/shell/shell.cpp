// The GTK side of the shell: start-up order, the window and its web view, the asset protocol's
// scheme handler, the IPC bridge and the hosts that the plugins act through.
//
// The bridge: the page calls window.webkit.messageHandlers.ipc.postMessage({cmd, args}), which
// returns a promise. It resolves with one string, the reply's exact JSON text, or (for a reply
// too large to hand over at once) with {"replyUrl": "vorn-admin://localhost/__reply/<id>"},
// which the page fetches once for that text. It rejects with an Error whose message is the
// exact error text ("Command {} not found", a command's own error, ...).
#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "assets.hpp"
#include "callback_guard.hpp"
#include "config.hpp"
#include "gobject_ref.hpp"
#include "ipc.hpp"
#include "main_thread.hpp"
#include "plugin.hpp"
#include "plugins/app.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "plugins/updater.hpp"
#include "plugins/window.hpp"
#include "protocol.hpp"
#include "reply_handover.hpp"
#include "script_dialog.hpp"
#include "startup.hpp"
#include "vorn/shell/run.hpp"

using namespace vorn::client;

extern char** environ;

namespace vorn::shell {
namespace {

constexpr const char* kIpcHandler = "ipc";

// The page's background (ui/styles.css, `html, body`): the web view and the window are painted
// in it before the page's first frame and wherever a resize uncovers what the page has not
// drawn yet, so the window never flashes white.
constexpr GdkRGBA kPageBackground{35.0 / 255, 35.0 / 255, 35.0 / 255, 1.0};
constexpr const char* kWindowCss = "window { background-color: #232323; }";

using ScriptReplyRef = UniqueHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using UserScriptRef = UniqueHandle<WebKitUserScript, webkit_user_script_unref>;

// A 200 response of the asset scheme over `buffer`, which the response then owns; the caller
// sets the content type and finishes the request.
template <class Buffer>
GRef<WebKitURISchemeResponse> ok_response(Buffer&& buffer) {
    using Owned = std::decay_t<Buffer>;
    auto body = std::make_unique<Owned>(std::forward<Buffer>(buffer));
    const auto* data = body->data();
    const std::size_t size = body->size();
    GBytesRef bytes(g_bytes_new_with_free_func(
        data, size, [](gpointer owned) { delete static_cast<Owned*>(owned); }, body.release()));
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GRef<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    return response;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GErrorRef error(g_error_new_literal(G_IO_ERROR, code, text));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

std::string executable_path() {
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// One page call waiting for its answer. Created and finished on the main thread.
struct PendingReply {
    ScriptReplyRef reply;
    GRef<JSCContext> context;
};

class GtkShell final : public WindowHost, public ProcessHost, public UrlLauncher {
  public:
    GtkShell(InvokeHandler invoke, std::string exe) : invoke_(invoke), exe_(std::move(exe)) {}

    PluginList& plugins() { return plugins_; }

    // Once the configuration has arrived: opens the display, adds and initialises the shell's
    // own plugins, opens the web context and the configured windows, then runs the main loop
    // until the window closes and ends the process.
    [[noreturn]] void run(AppContext ctx) {
        ctx_ = std::make_unique<AppContext>(std::move(ctx));
        if (!on_main_thread()) {
            fail_start(app_failed_text("the event loop must be created on the main thread"));
        }
        const std::string& id = ctx_->identity.identifier;
        g_set_prgname(id.c_str());
        if (!gtk_init_check(nullptr, nullptr)) {
            fail_start(app_failed_text("cannot open the display"));
        }
        // Both parts of WM_CLASS are the identifier, as the desktop entry's StartupWMClass.
        gdk_set_program_class(id.c_str());
        // The page is dark: the theme's dark variant draws the native controls (the lists of
        // a select, scroll bars) and the shell's own boxes to match it.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                     nullptr);
        // The shell's own plugins come after the application's.
        plugins_.add(make_window_plugin(*this));
        plugins_.add(
            make_app_plugin(AppIdentityAnswers{ctx_->identity.product_name, ctx_->identity.version,
                                               id, std::string(shell_version())}));
        if (auto r = plugins_.initialise_all(ctx_->plugins); !r)
            fail_start(app_failed_text(r.error()));
        router_ = std::make_unique<IpcRouter>(ctx_->authority, plugins_, invoke_);

        open_web_context();
        for (const WindowConfig& w : ctx_->windows) {
            if (w.create) open_window(w);
        }
        gtk_main();
        end_process(0);
    }

    // WindowHost
    bool has_window(std::string_view label) const override {
        return window_ != nullptr && label == label_;
    }

    int scale_factor(std::string_view label) const override {
        if (!has_window(label)) return 1;
        return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    }

    Result<Unit> set_size(std::string_view label, const WindowSize& size) override {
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

    // ProcessHost
    Result<Unit> restart() override {
        if (exe_.empty()) return err(std::string("restart failed: the executable path is unknown"));
        char* argv[] = {exe_.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv, environ);
        if (rc != 0) return err("restart failed: " + std::string(std::strerror(rc)));
        this->exit(0);
        return Unit{};
    }

    // The process ends from the main loop, once the plugin call (and the web view's signal
    // that carried it) has returned.
    void exit(int code) override {
        exit_code_ = code;
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                return guard_callback(
                    [shell]() -> gboolean { shell->end_process(shell->exit_code_); },
                    [shell](const char*) -> gboolean { std::_Exit(shell->exit_code_); });
            },
            this, nullptr);
    }

    // UrlLauncher
    Result<Unit> open_with_default_handler(const std::string& url) override {
        GError* raw_error = nullptr;
        const bool launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
        const GErrorRef error(raw_error);
        if (!launched) {
            std::string text = "failed to open the URL";
            if (error) {
                text += ": ";
                text += error->message;
            }
            return err(std::move(text));
        }
        return Unit{};
    }

  private:
    // After a resize to width x height: the window stays inside the work area of its monitor,
    // moved only as far as it must, and no larger than that area. A maximised or full-screen
    // window is left to the window manager.
    void keep_on_screen(int width, int height) {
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

    void open_web_context() {
        const std::string& id = ctx_->identity.identifier;
        const GText data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
        const GText cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
        data_manager_.reset(webkit_website_data_manager_new("base-data-directory", data_dir.get(),
                                                            "base-cache-directory", cache_dir.get(),
                                                            nullptr));
        context_.reset(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        const std::string scheme(kAssetScheme);
        webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                               &GtkShell::on_asset_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    }

    void open_window(const WindowConfig& w) {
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
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content.get(), kIpcHandler, nullptr);
        plugins_.for_each([&](const Plugin& p) {
            const std::string script(p.page_script());
            if (script.empty()) return;
            const UserScriptRef s(webkit_user_script_new(
                script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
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

    // Ends the process: takes the web view down first, so that the engine's helper processes
    // write out what they hold (local storage among it), then exits without running the
    // destructors of objects that other threads may still use.
    [[noreturn]] void end_process(int code) {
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

    // Signal handlers and other callbacks from C: each runs its body under guard_callback and
    // says what a failure leaves behind.

    static void on_window_destroyed(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        const auto window_gone = [shell] {
            shell->window_ = nullptr;
            shell->view_ = nullptr;
            gtk_main_quit();
        };
        guard_callback(window_gone, [&](const char*) { window_gone(); });
    }

    // The calls come from the document now shown, so its origin changes only when a new one
    // commits. A navigation that never commits (a 204 answer, a download, a cancelled load)
    // leaves the shown page, and its origin, as they were. An origin that cannot be told is a
    // foreign one.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED) return;
        auto* shell = static_cast<GtkShell*>(self);
        guard_callback(
            [&] {
                const char* uri = webkit_web_view_get_uri(view);
                shell->page_origin_ = origin_of_page(uri != nullptr ? uri : "");
            },
            [&](const char*) { shell->page_origin_ = CallerOrigin::remote(""); });
    }

    // The page's confirm(), prompt() and alert(): a dialog of the shell's own, modal to the
    // window and titled like it, answered when it ends (the page waits meanwhile; the main loop
    // does not). A box that cannot be shown answers as refused: false, or null.
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        return guard_callback([&]() -> gboolean { return shell->open_box(dialog); },
                              [&](const char*) -> gboolean {
                                  answer_box(dialog, box_kind(dialog), BoxAnswer{});
                                  return TRUE;
                              });
    }

    static BoxKind box_kind(WebKitScriptDialog* dialog) {
        switch (webkit_script_dialog_get_dialog_type(dialog)) {
            case WEBKIT_SCRIPT_DIALOG_ALERT:
                return BoxKind::Alert;
            case WEBKIT_SCRIPT_DIALOG_PROMPT:
                return BoxKind::Prompt;
            case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
                return BoxKind::LeavePage;
            case WEBKIT_SCRIPT_DIALOG_CONFIRM:
                break;
        }
        return BoxKind::Confirm;
    }

    static gint gtk_response(BoxResponse response) {
        switch (response) {
            case BoxResponse::Accept:
                return GTK_RESPONSE_OK;
            case BoxResponse::Cancel:
                return GTK_RESPONSE_CANCEL;
            case BoxResponse::Dismissed:
                break;
        }
        return GTK_RESPONSE_DELETE_EVENT;
    }

    static BoxResponse box_response(gint response) {
        if (response == GTK_RESPONSE_OK) return BoxResponse::Accept;
        if (response == GTK_RESPONSE_CANCEL) return BoxResponse::Cancel;
        return BoxResponse::Dismissed;
    }

    // Hands the answer to the page; only confirmations and prompts carry one.
    static void answer_box(WebKitScriptDialog* dialog, BoxKind kind, const BoxAnswer& answer) {
        if (kind == BoxKind::Confirm || kind == BoxKind::LeavePage) {
            webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed ? TRUE : FALSE);
        } else if (kind == BoxKind::Prompt && answer.text) {
            webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
        }
    }

    // One box on the screen; it holds the page's dialog until the box ends.
    struct OpenBox {
        WebKitScriptDialog* dialog;  // referenced
        BoxKind kind;
        GtkEntry* entry;  // Prompt only; owned by the box
        bool answered = false;

        void finish(BoxResponse response) {
            if (answered) return;
            const char* typed = entry != nullptr ? gtk_entry_get_text(entry) : "";
            const BoxAnswer answer = box_answer(kind, response, typed != nullptr ? typed : "");
            answered = true;
            answer_box(dialog, kind, answer);
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        }

        // The refusal, which needs nothing that could fail.
        void refuse() noexcept {
            if (answered) return;
            answered = true;
            if (kind == BoxKind::Confirm || kind == BoxKind::LeavePage) {
                webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
            }
            webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        }
    };

    gboolean open_box(WebKitScriptDialog* dialog) {
        const BoxKind kind = box_kind(dialog);
        if (window_ == nullptr) {
            answer_box(dialog, kind, BoxAnswer{});
            return TRUE;
        }
        const char* raw = webkit_script_dialog_get_message(dialog);
        const GText valid(g_utf8_make_valid(raw != nullptr ? raw : "", -1));
        const std::string message = box_message(valid.get());
        const GtkMessageType type = kind == BoxKind::Alert    ? GTK_MESSAGE_INFO
                                    : kind == BoxKind::Prompt ? GTK_MESSAGE_OTHER
                                                              : GTK_MESSAGE_QUESTION;
        GtkWidget* box = gtk_message_dialog_new(
            window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
            type, GTK_BUTTONS_NONE, "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(window_));
        // Long words (a fingerprint, an address) wrap too, so the box never outgrows the screen.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* c = children; c != nullptr; c = c->next) {
            if (GTK_IS_LABEL(c->data)) {
                gtk_label_set_line_wrap_mode(GTK_LABEL(c->data), PANGO_WRAP_WORD_CHAR);
            }
        }
        g_list_free(children);
        if (box_has_cancel(kind))
            gtk_dialog_add_button(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(box), "_OK", GTK_RESPONSE_OK);
        GtkEntry* entry = nullptr;
        if (kind == BoxKind::Prompt) {
            entry = GTK_ENTRY(gtk_entry_new());
            const char* preset = webkit_script_dialog_prompt_get_default_text(dialog);
            gtk_entry_set_text(entry, preset != nullptr ? preset : "");
            gtk_entry_set_activates_default(entry, TRUE);
            gtk_box_pack_start(GTK_BOX(area), GTK_WIDGET(entry), FALSE, FALSE, 0);
        }
        gtk_dialog_set_default_response(GTK_DIALOG(box),
                                        gtk_response(box_response_to(kind, BoxKey::Return)));
        auto* open = new OpenBox{webkit_script_dialog_ref(dialog), kind, entry};
        g_signal_connect(box, "response", G_CALLBACK(&GtkShell::on_box_response), open);
        // However the box goes (with its window, too), the page gets its answer once.
        g_signal_connect_data(
            box, "destroy", G_CALLBACK(&GtkShell::on_box_destroyed), open,
            [](gpointer data, GClosure*) { delete static_cast<OpenBox*>(data); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show_all(box);
        if (entry != nullptr) gtk_widget_grab_focus(GTK_WIDGET(entry));
        return TRUE;
    }

    // The box ends with its first response; a failure to read it answers as Cancel would.
    static void on_box_response(GtkDialog* box, gint response, gpointer data) {
        auto* open = static_cast<OpenBox*>(data);
        guard_callback([&] { open->finish(box_response(response)); },
                       [&](const char*) { open->refuse(); });
        gtk_widget_destroy(GTK_WIDGET(box));
    }

    static void on_box_destroyed(GtkWidget*, gpointer data) {
        auto* open = static_cast<OpenBox*>(data);
        guard_callback([&] { open->finish(BoxResponse::Dismissed); },
                       [&](const char*) { open->refuse(); });
    }

    // A decision that fails is a refusal.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        return guard_callback([&] { return decide_policy(decision, type); },
                              [&](const char*) -> gboolean {
                                  webkit_policy_decision_ignore(decision);
                                  return TRUE;
                              });
    }

    static gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
            type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
            if (uri != nullptr && !may_navigate_to(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        // Subframes can be told apart only here, when their document's response arrives.
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (uri != nullptr && subframe_may_load(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Every path finishes the request once, as its last step, and those calls throw nothing:
    // a failure always comes before them, and finishes the request with an error.
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        guard_callback([&] { shell->serve_request(request); },
                       [&](const char*) {
                           finish_with_error(request, G_IO_ERROR_FAILED, "asset unavailable");
                       });
    }

    void serve_request(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        if (uri == nullptr || !is_asset_origin(uri) || path == nullptr) {
            finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
            return;
        }
        if (is_reply_path(path)) {
            serve_stashed_reply(request, path);
            return;
        }
        auto served = serve_asset(*ctx_->assets, path);
        if (!served) {
            finish_with_error(request, G_IO_ERROR_FAILED, "asset unavailable");
            return;
        }
        const auto response = ok_response(std::move(served->body));
        webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // A call that fails before its answer exists is answered here; one that fails later is
    // answered through its answer, which ignores anything after its first settlement.
    static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        std::optional<commands::Reply> answer;
        guard_callback([&] { shell->take_message(value, reply, answer); },
                       [&](const char* why) {
                           const std::string text = std::string("task failed: ") + why;
                           if (answer) {
                               answer->reject(text);
                           } else {
                               webkit_script_message_reply_return_error_message(reply,
                                                                                text.c_str());
                           }
                       });
        return TRUE;
    }

    void take_message(JSCValue* value, WebKitScriptMessageReply* reply,
                      std::optional<commands::Reply>& answer) {
        auto pending = std::make_unique<PendingReply>(PendingReply{
            ScriptReplyRef(webkit_script_message_reply_ref(reply)),
            GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
        // The sink may be called on a command worker thread; the answer always goes back to
        // the page from the main thread. Neither arguments nor answers are logged.
        answer.emplace([this, pending = pending.get()](bool ok, std::string text) {
            run_on_main([this, pending, ok, text = std::move(text)]() mutable {
                settle(*pending, ok, std::move(text));
                delete pending;
            });
        });
        (void)pending.release();  // the answer's sink deletes it once the call is settled
        // A message posted as a string is the message's JSON text itself: that form carries
        // integers beyond a double's exact range, which a posted value cannot.
        const GText json(jsc_value_is_string(value) ? jsc_value_to_string(value)
                                                    : jsc_value_to_json(value, 0));
        if (!json) {
            answer->reject("invalid IPC message: not JSON");
            return;
        }
        auto message = parse_ipc_message(json.get());
        if (!message) {
            answer->reject(message.error());
            return;
        }
        const IpcCaller caller{label_, label_, page_origin_};
        router_->route(std::move(message).value(), caller, *answer);
    }

    // Hands one settled reply to the page (main thread). Every path hands it over as its last
    // step; one that fails before that hands over "task failed: {}" instead.
    void settle(PendingReply& pending, bool ok, std::string text) {
        WebKitScriptMessageReply* reply = pending.reply.get();
        guard_callback([&] { hand_over(pending, ok, std::move(text)); },
                       [&](const char* why) {
                           const std::string failed = std::string("task failed: ") + why;
                           webkit_script_message_reply_return_error_message(reply, failed.c_str());
                       });
    }

    void hand_over(PendingReply& pending, bool ok, std::string text) {
        WebKitScriptMessageReply* reply = pending.reply.get();
        if (!ok) {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        } else if (text.size() <= kInlineReplyMax) {
            const GBytesRef bytes(g_bytes_new(text.data(), text.size()));
            const GRef<JSCValue> value(
                jsc_value_new_string_from_bytes(pending.context.get(), bytes.get()));
            webkit_script_message_reply_return_value(reply, value.get());
        } else {
            const std::string url = reply_url(stash_.put(std::move(text)));
            keep_stash_tidy();
            const GRef<JSCValue> value(
                jsc_value_new_object(pending.context.get(), nullptr, nullptr));
            const GRef<JSCValue> member(jsc_value_new_string(pending.context.get(), url.c_str()));
            jsc_value_object_set_property(value.get(), "replyUrl", member.get());
            webkit_script_message_reply_return_value(reply, value.get());
        }
    }

    // While replies are stashed, a timer drops those never fetched (and tries again on its
    // next turn when that fails).
    void keep_stash_tidy() {
        if (stash_timer_ != 0) return;
        const auto seconds = static_cast<guint>(kStashedReplyLifetime.count());
        stash_timer_ = g_timeout_add_seconds(
            seconds,
            [](gpointer self) -> gboolean {
                auto* shell = static_cast<GtkShell*>(self);
                return guard_callback(
                    [shell]() -> gboolean {
                        if (shell->stash_.expire() > 0) return G_SOURCE_CONTINUE;
                        shell->stash_timer_ = 0;
                        return G_SOURCE_REMOVE;
                    },
                    [](const char*) -> gboolean { return G_SOURCE_CONTINUE; });
            },
            this);
    }

    // GET /__reply/<id>, once, by the page that the shell shows: the stashed text. The web
    // engine reads the stream in pieces, so a large text never holds the main loop long.
    void serve_stashed_reply(WebKitURISchemeRequest* request, std::string_view path) {
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        const bool ours = webkit_uri_scheme_request_get_web_view(request) == view_ &&
                          page_origin_.local && method != nullptr &&
                          std::string_view(method) == "GET" && same_origin_or_none(request);
        const auto id = reply_id_of_path(path);
        std::optional<std::string> text;
        if (ours && id) text = stash_.take(*id);
        if (!text) {
            finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
            return;
        }
        const auto response = ok_response(std::move(*text));
        webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // A request that names an origin must name the asset protocol's own.
    static bool same_origin_or_none(WebKitURISchemeRequest* request) {
        SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
        const char* origin =
            headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
        if (origin == nullptr) return true;
        const std::string own = asset_url("");
        return std::string_view(origin) == std::string_view(own).substr(0, own.size() - 1);
    }

    InvokeHandler invoke_;
    std::string exe_;
    PluginList plugins_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<IpcRouter> router_;
    GRef<WebKitWebsiteDataManager> data_manager_;
    GRef<WebKitWebContext> context_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string label_;
    CallerOrigin page_origin_ = CallerOrigin::remote("");
    int exit_code_ = 0;
    ReplyStash stash_;
    guint stash_timer_ = 0;
};

}  // namespace

void run_shell(const ShellSetup& setup) {
    // The shell takes the invoke handler, and the executable's path now, for restarts.
    auto* shell = new GtkShell(setup.invoke, executable_path());  // lives until the process ends
    // The application's plugins: the URL opener with its link-click script, the self-update
    // service (which reads the `updater` section of the plugin settings when it is
    // initialised) and the process service.
    shell->plugins().add(make_opener_plugin(*shell, /*link_click_script_on=*/true));
    UpdaterPluginOptions updater;
    updater.environment.current_version = setup.constants.version;
    updater.environment.executable = running_executable();
    updater.environment.ca_file = setup.update_ca_file;
    shell->plugins().add(make_updater_plugin(std::move(updater)));
    shell->plugins().add(make_process_plugin(*shell));
    // The configuration, built on the start-up thread around the asset table.
    const AssetTable* assets = setup.assets;
    const AppConstants constants = setup.constants;
    auto ctx = run_on_startup_thread<AppContext>(setup.startup_stack, [&]() -> Result<AppContext> {
        if (assets == nullptr) return err(std::string("no embedded front end"));
        return build_app_context_from(constants, *assets);
    });
    if (!ctx) fail_start(ctx.error().text);
    shell->run(std::move(ctx).value());
}

}  // namespace vorn::shell
