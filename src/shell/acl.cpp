/*
 * Decides which plugin commands a page may call and builds the console's one fixed grant. The
 * command table maps each full command name to entries that each pair an origin kind (local or one
 * remote URL pattern) with window and web-view glob patterns. resolve consults the denied table,
 * then the allowed table, and returns pointers to every allowed entry that matches the caller.
 * build_console_authority fills the allowed table from kAllowed, one local entry per command
 * restricted to one window pattern, and gives the URL opener a plugin-wide allow list taken from
 * kOpenerUrls.
 */
#include "acl.hpp"

#include <array>

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

// The console's capability: the default sets of the core modules, the URL opener, the process
// service and the self-update service, plus the window-resize permission.
constexpr std::array<std::string_view, 101> kAllowed = {
    // app (8)
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    // event (4)
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image (5)
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu (22)
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // opener (2)
    "plugin:opener|open_url",
    "plugin:opener|reveal_item_in_dir",
    // path (8)
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process (2)
    "plugin:process|exit",
    "plugin:process|restart",
    // resources (1)
    "plugin:resources|close",
    // tray (12)
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // updater (4)
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // webview (4)
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window (29)
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_size",
    "plugin:window|theme",
    "plugin:window|title",
};

// The URL opener may open these, in this order.
constexpr std::array<std::string_view, 4> kOpenerUrls = {"mailto:*", "tel:*", "http://*",
                                                         "https://*"};

}  // namespace

// The origin kind must agree first: a local entry accepts only local callers, and a remote entry
// accepts only remote callers whose URL its remote_url pattern matches. After that, one matching
// web-view or window pattern is enough, so an entry with neither list matches no caller at all.
bool ResolvedEntry::matches(std::string_view window, std::string_view webview,
                            const CallerOrigin& origin) const {
    if (local) {
        if (!origin.local) return false;
    } else {
        // A remote entry without remote_url rejects every caller here, even a remote one.
        if (origin.local || !remote_url || !remote_url->matches(origin.url)) return false;
    }
    for (const GlobPattern& p : webviews) {
        if (p.matches(webview)) return true;
    }
    for (const GlobPattern& p : windows) {
        if (p.matches(window)) return true;
    }
    return false;
}

AccessAuthority::AccessAuthority(CommandTable allowed, CommandTable denied,
                                 std::map<std::string, ScopeValues, std::less<>> plugin_scopes,
                                 bool app_manifest)
    : allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      plugin_scopes_(std::move(plugin_scopes)),
      app_manifest_(app_manifest) {}

// A matching denied entry wins over any allowed entry. Otherwise the result lists every allowed
// entry that matches, in table order. The pointers point into allowed_ and stay valid only as long
// as this authority lives unchanged. A denied command, an unknown command and a known command with
// no matching entry all give the same nullopt.
std::optional<std::vector<const ResolvedEntry*>> AccessAuthority::resolve(
    std::string_view command, std::string_view window, std::string_view webview,
    const CallerOrigin& origin) const {
    if (auto d = denied_.find(command); d != denied_.end()) {
        for (const ResolvedEntry& e : d->second) {
            if (e.matches(window, webview, origin)) return std::nullopt;
        }
    }
    auto a = allowed_.find(command);
    if (a == allowed_.end()) return std::nullopt;
    std::vector<const ResolvedEntry*> out;
    for (const ResolvedEntry& e : a->second) {
        if (e.matches(window, webview, origin)) out.push_back(&e);
    }
    // An empty list is turned into nullopt, so callers never receive a present but empty result.
    if (out.empty()) return std::nullopt;
    return out;
}

// The returned pointer refers into plugin_scopes_ and lives as long as the authority does.
const ScopeValues* AccessAuthority::plugin_scope(std::string_view plugin) const {
    auto it = plugin_scopes_.find(plugin);
    return it == plugin_scopes_.end() ? nullptr : &it->second;
}

std::span<const std::string_view> console_allowed_commands() {
    return kAllowed;
}

// The same window pattern is compiled once per key. Because every key uses it, a bad pattern fails
// on the first key and nothing is built. Each entry is local and lists windows only, with no web
// views and no command scope, so a call matches when it comes from a local page in a window whose
// label the pattern matches.
Result<AccessAuthority> build_console_authority(std::string_view window_pattern) {
    CommandTable allowed;
    for (std::string_view key : kAllowed) {
        // Each key has its own entry with its own compiled pattern.
        auto pattern = GlobPattern::compile(window_pattern);
        if (!pattern) {
            return err("invalid window pattern `" + std::string(window_pattern) +
                       "`: " + pattern.error());
        }
        ResolvedEntry entry;
        entry.local = true;
        entry.windows.push_back(std::move(pattern).value());
        allowed[std::string(key)].push_back(std::move(entry));
    }
    ScopeValues opener;
    // Each allowed URL pattern becomes an object of the form {"url": pattern}, kept in kOpenerUrls
    // order.
    for (std::string_view url : kOpenerUrls) opener.allow.push_back(Json{{"url", url}});
    std::map<std::string, ScopeValues, std::less<>> scopes;
    scopes.emplace("opener", std::move(opener));
    // The denied table is empty and app_manifest is false, so resolve never rejects through a deny
    // entry here.
    return AccessAuthority(std::move(allowed), CommandTable{}, std::move(scopes), false);
}

// Both texts embed the name exactly as it was sent. For example, "plugin:x|y" becomes "Command
// plugin:x|y not allowed by ACL".
std::string not_allowed_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

}  // namespace vorn::shell
