#pragma once
// The GTK side of the shell, one object for the process: the window and its web view, and the
// hosts that the plugins act through. Private to the shell's GTK library.
//
// How the pieces fit. `run_shell` (gtk_shell.cpp) adds the application's plugins, has the
// configuration built on the start-up thread and hands it to `run`, which adds the shell's own
// plugins, opens the web context and the window, and runs the main loop until the window
// closes. Everything after that happens on the main thread, in the GTK callbacks that the
// window connects, each kept in the file beside its GTK-free half:
//   gtk_shell.cpp          start-up order, plugin wiring, restart, exit and the URL opener
//   main_window.cpp        web context, window set-up, placement (the window plugin's host)
//                          and shutdown
//   navigation.cpp         `decide-policy` and the shown page's origin (rules: protocol.cpp)
//   protocol_gtk.cpp       the asset protocol's scheme handler: embedded files and stashed
//                          replies (rules: protocol.cpp, assets.cpp, reply_handover.cpp)
//   ipc_gtk.cpp            the page's calls in, their answers out (routing: ipc.cpp; large
//                          answers: reply_handover.cpp)
//   script_dialog_gtk.cpp  the page's confirm(), prompt() and alert() (rules: script_dialog.cpp)
//
// The bridge: the page calls window.webkit.messageHandlers.ipc.postMessage({cmd, args}), which
// returns a promise. It resolves with one string, the reply's exact JSON text, or (for a reply
// too large to hand over at once) with {"replyUrl": "vorn-admin://localhost/__reply/<id>"},
// which the page fetches once for that text. It rejects with an Error whose message is the
// exact error text ("Command {} not found", a command's own error, ...).
//
// Signal handlers and other callbacks from C: each runs its body under guard_callback and says
// what a failure leaves behind.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acl.hpp"
#include "config.hpp"
#include "gobject_ref.hpp"
#include "ipc.hpp"
#include "plugin.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "plugins/window.hpp"
#include "reply_handover.hpp"
#include "vorn/base/result.hpp"
#include "vorn/commands/invocation.hpp"
#include "vorn/shell/invoke.hpp"

namespace vorn::shell {

class GtkShell final : public WindowHost, public ProcessHost, public UrlLauncher {
  public:
    GtkShell(InvokeHandler invoke, std::string exe) : invoke_(invoke), exe_(std::move(exe)) {}

    PluginList& plugins() { return plugins_; }

    // Once the configuration has arrived: opens the display, adds and initialises the shell's
    // own plugins, opens the web context and the configured windows, then runs the main loop
    // until the window closes and ends the process.
    [[noreturn]] void run(AppContext ctx);

    // WindowHost (main_window.cpp)
    bool has_window(std::string_view label) const override;
    int scale_factor(std::string_view label) const override;
    base::Result<base::Unit> set_size(std::string_view label, const WindowSize& size) override;

    // ProcessHost (gtk_shell.cpp)
    base::Result<base::Unit> restart() override;
    // The process ends from the main loop, once the plugin call (and the web view's signal
    // that carried it) has returned.
    void exit(int code) override;

    // UrlLauncher (gtk_shell.cpp)
    base::Result<base::Unit> open_with_default_handler(const std::string& url) override;

  private:
    // --- main_window.cpp
    void open_web_context();
    void open_window(const WindowConfig& w);
    // After a resize to width x height: the window stays inside the work area of its monitor.
    void keep_on_screen(int width, int height);
    // Ends the process, the web view first (see there).
    [[noreturn]] void end_process(int code);
    static void on_window_destroyed(GtkWidget*, gpointer self);

    // --- navigation.cpp
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);

    // --- script_dialog_gtk.cpp
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
    gboolean open_box(WebKitScriptDialog* dialog);

    // --- protocol_gtk.cpp
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
    void serve_request(WebKitURISchemeRequest* request);
    void serve_stashed_reply(WebKitURISchemeRequest* request, std::string_view path);

    // --- ipc_gtk.cpp
    struct PendingReply;
    static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer self);
    void take_message(JSCValue* value, WebKitScriptMessageReply* reply,
                      std::optional<commands::Reply>& answer);
    void settle(PendingReply& pending, bool ok, std::string text);
    void hand_over(PendingReply& pending, bool ok, std::string text);
    void keep_stash_tidy();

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

}  // namespace vorn::shell
