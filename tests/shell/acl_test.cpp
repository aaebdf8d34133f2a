// The console's access table: which plugin commands the window `main` may call.
#include "acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace vorn::client;

namespace vorn::shell {
namespace {

// Built once on first use as a function-local static, so every test in this file reads the same
// authority and none rebuilds it.
const AccessAuthority& authority() {
    static const AccessAuthority a = build_console_authority().value();
    return a;
}

// The window label fills both of resolve's label arguments, and the caller defaults to a local
// page in `main`, so each test names only what it varies; a command counts as allowed when resolve
// returns a value.
bool allowed(std::string_view cmd, std::string_view window = "main",
             const CallerOrigin& origin = CallerOrigin::local_page()) {
    return authority().resolve(cmd, window, window, origin).has_value();
}

TEST(ConsoleCapability, Grants101CommandsGroupedByPlugin) {
    const auto commands = console_allowed_commands();
    EXPECT_EQ(commands.size(), 101u);
    std::set<std::string_view> unique(commands.begin(), commands.end());
    EXPECT_EQ(unique.size(), 101u);
    std::map<std::string, int> per_plugin;
    for (std::string_view c : commands) {
        ASSERT_TRUE(c.starts_with("plugin:")) << c;
        const auto bar = c.find('|');
        ASSERT_NE(bar, std::string_view::npos) << c;
        // The plugin name sits between the 7-character "plugin:" prefix and the first '|': for
        // "plugin:window|set_size" the bar is at index 13, so substr(7, 6) yields "window".
        ++per_plugin[std::string(c.substr(7, bar - 7))];
    }
    // These counts sum to 101 (8+4+5+22+2+8+2+1+12+4+4+29), the size checked above, so a command
    // added or moved between plugins breaks one of the two checks.
    const std::map<std::string, int> expected = {{"app", 8},     {"event", 4},     {"image", 5},
                                                 {"menu", 22},   {"opener", 2},    {"path", 8},
                                                 {"process", 2}, {"resources", 1}, {"tray", 12},
                                                 {"updater", 4}, {"webview", 4},   {"window", 29}};
    EXPECT_EQ(per_plugin, expected);
    EXPECT_EQ(authority().allowed_count(), 101u);
    EXPECT_EQ(authority().denied_count(), 0u);
    EXPECT_FALSE(authority().app_manifest());
    for (std::string_view c : commands) EXPECT_TRUE(allowed(c)) << c;
}

TEST(ConsoleCapability, AllowsWhatThePageAndItsShellUse) {
    for (const char* cmd :
         {"plugin:window|set_size", "plugin:opener|open_url", "plugin:updater|check",
          "plugin:updater|download_and_install", "plugin:updater|download",
          "plugin:updater|install", "plugin:process|restart", "plugin:process|exit",
          "plugin:app|version", "plugin:app|name", "plugin:app|identifier"}) {
        EXPECT_TRUE(allowed(cmd)) << cmd;
    }
}

TEST(ConsoleCapability, RefusesEverythingElse) {
    // Alongside real commands outside the grant are truncated names, an unknown plugin, a trailing
    // space, changed case and an extra '|' section; each must miss, because names match whole and
    // byte for byte.
    for (const char* cmd : {"plugin:window|set_position",
                            "plugin:window|close",
                            "plugin:window|set_size_constraints",
                            "plugin:window|minimize",
                            "plugin:window|set_title",
                            "plugin:webview|print",
                            "plugin:webview|create_webview_window",
                            "plugin:webview|set_webview_zoom",
                            "plugin:app|app_hide",
                            "plugin:app|app_show",
                            "plugin:app|set_app_theme",
                            "plugin:opener|open_path",
                            "plugin:",
                            "plugin:window",
                            "plugin:window|",
                            "plugin:nope|set_size",
                            "plugin:window|set_size ",
                            "plugin:WINDOW|set_size",
                            "plugin:window|SET_SIZE",
                            "plugin:window|set_size|x",
                            "list_users"}) {
        EXPECT_FALSE(allowed(cmd)) << cmd;
    }
}

TEST(ConsoleCapability, WindowPatternMatchesTheWholeLabelWithCase) {
    EXPECT_TRUE(allowed("plugin:window|set_size", "main"));
    // Each label differs from "main" only by a suffix, case, a missing character, emptiness or a
    // space, so a prefix, substring or case-free match would let one through.
    for (const char* label : {"main2", "Main", "MAIN", "mai", "", " main", "main "}) {
        EXPECT_FALSE(allowed("plugin:window|set_size", label)) << label;
        EXPECT_FALSE(allowed("plugin:app|version", label)) << label;
    }
}

TEST(ConsoleCapability, RemotePagesAreRefusedEveryCommand) {
    // The empty URL shows that a remote caller with no address is still refused.
    for (const char* url : {"https://evil.example/", "vorn-admin://other/index.html", ""}) {
        const auto origin = CallerOrigin::remote(url);
        for (std::string_view c : console_allowed_commands()) {
            EXPECT_FALSE(allowed(c, "main", origin)) << c << " from " << url;
        }
    }
}

TEST(ConsoleCapability, OpenerScopeHoldsTheFourUrlPatternsInOrder) {
    const ScopeValues* scope = authority().plugin_scope("opener");
    ASSERT_NE(scope, nullptr);
    // Dumping to JSON text compares order as well as content; a plugin with no scope, such as
    // window, yields nullptr rather than an empty scope.
    EXPECT_EQ(Json(scope->allow).dump(),
              R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    EXPECT_TRUE(scope->deny.empty());
    EXPECT_EQ(authority().plugin_scope("window"), nullptr);
}

TEST(ConsoleCapability, AWindowPatternThatDoesNotCompileFailsTheBuild) {
    // The unclosed bracket in "main[" keeps the window pattern from compiling, so the build
    // reports failure and names the pattern instead of yielding an authority.
    auto broken = build_console_authority("main[");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("main["), std::string::npos);
}

TEST(AccessAuthority, DeniedEntriesWinAndRemoteEntriesMatchTheirUrl) {
    // Every entry matches any window through "*"; a null url leaves remote_url unset.
    auto entry = [](bool local, const char* url) {
        ResolvedEntry e;
        e.local = local;
        if (url != nullptr) e.remote_url = GlobPattern::compile(url).value();
        e.windows.push_back(GlobPattern::compile("*").value());
        return e;
    };
    CommandTable allowed_table, denied_table;
    allowed_table["plugin:x|a"].push_back(entry(true, nullptr));
    allowed_table["plugin:x|a"].push_back(entry(false, "https://ok.example/*"));
    denied_table["plugin:x|a"].push_back(entry(false, "https://ok.example/bad*"));
    const AccessAuthority a(std::move(allowed_table), std::move(denied_table), {}, false);
    EXPECT_TRUE(a.resolve("plugin:x|a", "w", "w", CallerOrigin::local_page()));
    EXPECT_TRUE(a.resolve("plugin:x|a", "w", "w", CallerOrigin::remote("https://ok.example/p")));
    EXPECT_FALSE(a.resolve("plugin:x|a", "w", "w", CallerOrigin::remote("https://ok.example/bad")));
    EXPECT_FALSE(a.resolve("plugin:x|a", "w", "w", CallerOrigin::remote("https://other.example/")));
}

TEST(AclTexts, AreTheShellsOwn) {
    EXPECT_EQ(not_allowed_text("plugin:window|close"),
              "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(not_found_text("list_userz"), "Command list_userz not found");
}

}  // namespace
}  // namespace vorn::shell
