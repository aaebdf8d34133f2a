// The built-in configuration: the console's identity, window, plugin settings and icon.
#include "config.hpp"

#include <gtest/gtest.h>

#include "vorn/shell/ui_assets.hpp"

using namespace vorn::client;

namespace vorn::shell {
namespace {

TEST(BuiltInConfiguration, CarriesTheConsolesIdentity) {
    auto ctx = build_app_context(embedded_assets());
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ(ctx->identity.product_name, "Corvandel Vorn Admin");
    EXPECT_EQ(ctx->identity.version, "0.10.0-1.8");
    EXPECT_EQ(ctx->identity.identifier, "com.corvandel.vorn.admin");
    EXPECT_EQ(ctx->package.name, "Corvandel Vorn Admin");
    EXPECT_EQ(ctx->package.short_name, "admin");
    // The package version is the identity string parsed as a semantic version: "0.10.0-1.8" gives
    // 0, 10 and 0, then two numeric pre-release parts, 1 and 8, held as integers, and an empty
    // build part.
    EXPECT_EQ(ctx->package.version, (SemVer{0, 10, 0, {std::uint64_t{1}, std::uint64_t{8}}, {}}));
    // The context points at the same asset table it was built from, so this compares addresses,
    // not contents.
    EXPECT_EQ(ctx->assets, &embedded_assets());
    EXPECT_EQ(ctx->authority.allowed_count(), 101u);
    // origin() leaves out the path, so scheme, host and port are compared here and the path is
    // checked on its own.
    EXPECT_EQ(ctx->build.dev_url.origin(), "http://localhost:1421");
    EXPECT_EQ(ctx->build.dev_url.path, "/");
    EXPECT_EQ(ctx->bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png",
                                                           "icons/icon.icns", "icons/icon.ico"}));
}

TEST(BuiltInConfiguration, HasOneCentredWindowWithAPersistentProfile) {
    auto ctx = build_app_context(embedded_assets());
    ASSERT_TRUE(ctx.ok());
    ASSERT_EQ(ctx->windows.size(), 1u);
    const WindowConfig& w = ctx->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Corvandel Vorn \xE2\x80\x94 Admin");
    // size() counts bytes, not characters: 15 bytes before the escape, three escaped bytes and six
    // after make 24, so the check fails if the escape is replaced by a single character.
    EXPECT_EQ(w.title.size(), 24u);
    EXPECT_EQ(w.width, 520.0);
    EXPECT_EQ(w.height, 340.0);
    EXPECT_TRUE(w.center);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.create && w.visible && w.resizable && w.maximizable && w.minimizable &&
                w.closable);
    EXPECT_TRUE(w.decorations && w.focus);
    EXPECT_FALSE(w.skip_taskbar || w.fullscreen || w.maximized || w.always_on_top);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.javascript_disabled);
    EXPECT_FALSE(w.devtools.has_value());
    // Each of these must convert to false, so the window is given no position and no size limits.
    EXPECT_FALSE(w.x || w.y || w.min_width || w.max_width || w.min_height || w.max_height);
}

TEST(BuiltInConfiguration, GivesTheUpdaterItsFeedAndKeyOnly) {
    auto ctx = build_app_context(embedded_assets());
    ASSERT_TRUE(ctx.ok());
    ASSERT_TRUE(ctx->plugins.is_object());
    // Exactly one plugin has settings, so settings added for any other plugin fail this test.
    ASSERT_EQ(ctx->plugins.size(), 1u);
    const Json& updater = ctx->plugins.at("updater");
    // The updater gets exactly two members, endpoints and pubkey; any further setting fails here.
    ASSERT_EQ(updater.size(), 2u);
    ASSERT_TRUE(updater.at("endpoints").is_array());
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    const std::string endpoint = updater.at("endpoints")[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
    EXPECT_TRUE(endpoint.ends_with("/admin/latest.json")) << endpoint;
    // The feed address carries no query string.
    EXPECT_EQ(endpoint.find('?'), std::string::npos);
    const std::string key = updater.at("pubkey").get<std::string>();
    EXPECT_EQ(key.size(), 152u);
    // Both plugin values must equal the built-in constants, so the plugin settings come from those
    // constants and not from a separate copy.
    EXPECT_EQ(endpoint, built_in_constants().update_endpoint);
    EXPECT_EQ(key, built_in_constants().update_pubkey);
}

TEST(BuiltInConfiguration, WindowIconIsThe32PixelImageAsStraightRgba) {
    const WindowIcon& icon = built_in_constants().window_icon;
    ASSERT_NE(icon.rgba, nullptr);
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Pixels are row-major, four bytes each, with alpha last: for example, pixel (16,16) is at
    // (16*32+16)*4+3 = 2115.
    auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);  // the rounded corner is transparent
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);  // the middle is opaque
}

TEST(BuiltInConfiguration, ABadVersionOrDevelopmentAddressFailsTheBuild) {
    // c is a copy, so breaking one field here leaves built_in_constants() unchanged for the other
    // tests, and build_app_context_from builds from it.
    AppConstants c = built_in_constants();
    // "0.10" has only two numeric parts and is refused; the error quotes the text in backquotes
    // and adds the parser's reason after ": ".
    c.version = "0.10";
    auto bad_version = build_app_context_from(c, embedded_assets());
    ASSERT_FALSE(bad_version.ok());
    EXPECT_TRUE(bad_version.error().starts_with("invalid version `0.10`: ")) << bad_version.error();

    // c is reset first, so each of the two builds has exactly one bad field.
    c = built_in_constants();
    // An address without a scheme is refused as a development server address.
    c.dev_url = "localhost:1421";
    auto bad_url = build_app_context_from(c, embedded_assets());
    ASSERT_FALSE(bad_url.ok());
    EXPECT_TRUE(
        bad_url.error().starts_with("invalid development server address `localhost:1421`: "))
        << bad_url.error();
}

}  // namespace
}  // namespace vorn::shell
