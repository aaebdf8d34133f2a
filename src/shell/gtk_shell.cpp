// The shell's start-up order and its plugins: `run_shell` wires the application's plugins to
// the shell, has the configuration built on the start-up thread and runs the shell with it;
// `GtkShell::run` opens the display and adds the shell's own plugins before the window. Also
// the hosts that the process and opener plugins act through (restart, exit, open a URL).
// How the other GTK pieces fit: gtk_shell.hpp.
#include "gtk_shell.hpp"

#include <spawn.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "assets.hpp"
#include "callback_guard.hpp"
#include "main_thread.hpp"
#include "plugins/app.hpp"
#include "startup.hpp"
#include "update/updater_plugin.hpp"
#include "vorn/shell/run.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;

extern char** environ;

namespace vorn::shell {

void GtkShell::run(AppContext ctx) {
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
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // The shell's own plugins come after the application's.
    plugins_.add(make_window_plugin(*this));
    plugins_.add(make_app_plugin(AppIdentityAnswers{
        ctx_->identity.product_name, ctx_->identity.version, id, std::string(shell_version())}));
    if (auto r = plugins_.initialise_all(ctx_->plugins); !r) fail_start(app_failed_text(r.error()));
    router_ = std::make_unique<IpcRouter>(ctx_->authority, plugins_, invoke_);

    open_web_context();
    for (const WindowConfig& w : ctx_->windows) {
        if (w.create) open_window(w);
    }
    gtk_main();
    end_process(0);
}

// --- ProcessHost -----------------------------------------------------------------------------

Result<Unit> GtkShell::restart() {
    if (exe_.empty()) return err(std::string("restart failed: the executable path is unknown"));
    char* argv[] = {exe_.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe_.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) return err("restart failed: " + std::string(std::strerror(rc)));
    this->exit(0);
    return Unit{};
}

void GtkShell::exit(int code) {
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

// --- UrlLauncher -----------------------------------------------------------------------------

Result<Unit> GtkShell::open_with_default_handler(const std::string& url) {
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

// ---------------------------------------------------------------------------------------------

void run_shell(const ShellSetup& setup) {
    // The executable's path, read once: what a restart starts and what an update replaces.
    std::string exe = running_executable();
    // The shell takes the invoke handler, and the executable's path, for restarts.
    auto* shell = new GtkShell(setup.invoke, exe);  // lives until the process ends
    // The application's plugins: the URL opener with its link-click script, the self-update
    // service (which reads the `updater` section of the plugin settings when it is
    // initialised) and the process service.
    shell->plugins().add(make_opener_plugin(*shell, /*link_click_script_on=*/true));
    UpdaterPluginOptions updater;
    updater.environment.current_version = setup.constants.version;
    updater.environment.executable = std::move(exe);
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
