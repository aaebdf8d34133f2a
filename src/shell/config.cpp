/*
 * Builds the AppContext the shell runs with from one build's constants: it parses the version as a
 * semantic version and the development address as a URL, builds the console's access authority,
 * and puts the self-update settings under the "updater" plugin key. The first value that fails
 * yields an error naming it, and nothing is built.
 */
#include "config.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

constexpr std::string_view kWindowTitle = "Corvandel Vorn \u2014 Admin";

// The single window: centred at 520x340; every other field keeps its default, so it is created and
// loads index.html.
WindowConfig main_window() {
    WindowConfig w;
    w.label = std::string(kMainWindowLabel);
    w.title = std::string(kWindowTitle);
    w.width = 520;
    w.height = 340;
    w.center = true;
    return w;
}

}  // namespace

Result<AppContext> build_app_context(const AssetTable& assets) {
    return build_app_context_from(built_in_constants(), assets);
}

Result<AppContext> build_app_context_from(const AppConstants& c, const AssetTable& assets) {
    auto version = parse_semver(c.version);
    if (!version) return err("invalid version `" + c.version + "`: " + version.error());
    auto dev_url = parse_url(c.dev_url);
    if (!dev_url) {
        return err("invalid development server address `" + c.dev_url + "`: " + dev_url.error());
    }
    auto authority = build_console_authority();
    if (!authority) return err(std::move(authority).error());

    Json plugins = Json::object();
    // The endpoint goes in as a one-element array.
    plugins["updater"] =
        Json{{"endpoints", Json::array({c.update_endpoint})}, {"pubkey", c.update_pubkey}};

    // Braced in AppContext's field order. Only a pointer to `assets` is kept, so the table must
    // outlive the context.
    AppContext ctx{
        AppIdentity{c.product_name, c.version, c.identifier},
        {main_window()},
        BuildSettings{std::move(dev_url).value(), "../build"},
        {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
         "icons/icon.ico"},
        std::move(plugins),
        PackageInfo{c.product_name, std::move(version).value()},
        c.window_icon,
        &assets,
        std::move(authority).value(),
        c.devtools,
    };
    return ctx;
}

}  // namespace vorn::shell
