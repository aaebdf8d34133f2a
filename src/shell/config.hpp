#pragma once
// The application configuration that the shell runs with, built from the build's constants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "update/semver.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/url.hpp"
#include "vorn/shell/asset_table.hpp"
#include "vorn/shell/constants.hpp"

namespace vorn::shell {

// The version of the shell itself (the project's version), defined with the build's constants.
std::string_view shell_version();

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // resolved against the asset protocol
    std::string title;
    double width = 800;
    double height = 600;
    bool center = false;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool shadow = true;
    bool visible = true;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = false;
    bool incognito = false;  // off: the profile (and local storage) lasts between runs
    bool use_https_scheme = false;
    bool javascript_disabled = false;
    bool browser_extensions_enabled = false;
    bool allow_link_preview = true;
    bool general_autofill_enabled = true;
    std::optional<bool> devtools;  // not set by the console; the build setting decides
};

struct AppIdentity {
    std::string product_name;
    std::string version;
    std::string identifier;
};

struct BuildSettings {
    client::ParsedUrl dev_url;
    std::string frontend_dist = "../build";
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string short_name = "admin";
    std::string authors = "you";
    std::string description = "A desktop application";
};

struct AppContext {
    AppIdentity identity;
    std::vector<WindowConfig> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    client::Json plugins;  // plugin name -> settings section
    PackageInfo package;
    WindowIcon default_window_icon;
    const AssetTable* assets = nullptr;
    AccessAuthority authority;
    bool devtools = false;
};

// Builds the record from the built-in constants around the embedded table.
base::Result<AppContext> build_app_context(const AssetTable& assets);

// The same from given constants. Fails for a version that is not a semantic version, a
// development address that is not a URL, or a window pattern that does not compile.
base::Result<AppContext> build_app_context_from(const AppConstants& constants,
                                                const AssetTable& assets);

}  // namespace vorn::shell
