// Routing of the page's calls without a window: permissions, plugins, the invoke handler and
// the answers the page gets.
#include "ipc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "plugins/app.hpp"
#include "plugins/opener.hpp"
#include "plugins/process.hpp"
#include "plugins/window.hpp"
#include "reply_handover.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {
namespace {

// Records how one Reply settled: settled counts callback runs, so the helpers can demand exactly
// one answer, or none for a deferred reply, while ok and text keep the last run's values.
struct Answer {
    int settled = 0;
    bool ok = false;
    std::string text;
};

// Only the label "main" exists here, so any other label exercises the no-such-window path.
// scale_factor returns scale, which tests change to move the physical limit. set_size records
// every request and always succeeds, so an empty resized proves no size reached the window.
struct FakeWindows : WindowHost {
    std::vector<std::pair<std::string, WindowSize>> resized;
    int scale = 1;
    bool has_window(std::string_view label) const override { return label == "main"; }
    int scale_factor(std::string_view) const override { return scale; }
    Result<Unit> set_size(std::string_view label, const WindowSize& size) override {
        resized.emplace_back(std::string(label), size);
        return Unit{};
    }
};

// restart counts each attempt before checking restart_error, so a failed restart still counts.
// Setting restart_error makes restart return that text. exit records its code and returns, so the
// test process keeps running.
struct FakeProcess : ProcessHost {
    int restarts = 0;
    std::optional<std::string> restart_error;
    std::vector<int> exits;
    Result<Unit> restart() override {
        ++restarts;
        if (restart_error) return err(*restart_error);
        return Unit{};
    }
    void exit(int code) override { exits.push_back(code); }
};

// The URL is recorded before failure is checked, so opened lists every attempt, including ones the
// launcher then fails.
struct FakeLauncher : UrlLauncher {
    std::vector<std::string> opened;
    std::optional<std::string> failure;
    Result<Unit> open_with_default_handler(const std::string& url) override {
        opened.push_back(url);
        if (failure) return err(*failure);
        return Unit{};
    }
};

// The invoke handler is a plain function; it records into these.
std::vector<std::string> g_invoked;
// Only payloads held as Json are recorded; the payload is a variant and may hold other forms.
std::vector<Json> g_payloads;
// Replies the handler keeps to answer later; holding them here leaves the list_users call
// unsettled when call() returns.
std::vector<commands::Reply> g_kept;

// Returning true means the handler took the command. Returning false makes the router answer
// "Command <name> not found", as NamesTheHandlerDoesNotKnowAreNotFound checks. echo answers at
// once with its own payload.
bool test_handler(commands::Invocation inv) {
    g_invoked.push_back(inv.name);
    if (const Json* j = std::get_if<Json>(&inv.payload)) g_payloads.push_back(*j);
    if (inv.name == "list_users") {
        g_kept.push_back(inv.reply);  // answered later
        return true;
    }
    if (inv.name == "echo") {
        inv.reply.resolve(reply_json(std::get<Json>(inv.payload)));
        return true;
    }
    return false;  // declines; its copy of the reply is dropped here
}

class Router : public ::testing::Test {
  protected:
    // The globals outlive each fixture, so they are cleared before the plugins are built. Each
    // fixture gets a fresh list wired to its own fakes.
    void SetUp() override {
        g_invoked.clear();
        g_payloads.clear();
        g_kept.clear();
        // The true switch turns on the opener's link-click page script, as LinkClickScript checks.
        plugins.add(make_opener_plugin(launcher, true));
        plugins.add(make_process_plugin(process));
        plugins.add(make_window_plugin(windows));
        // The first three fields are what plugin:app|name, version and identifier return, as
        // AppPluginAnswersFromTheIdentity checks.
        plugins.add(make_app_plugin(
            {"Corvandel Vorn Admin", "0.10.0-1.8", "com.corvandel.vorn.admin", "0.10.0"}));
    }

    // The Answer is shared with the Reply's callback, so a reply the handler keeps keeps a live
    // target after call returns. The value returned is a copy taken right after route, so a reply
    // settled later never shows in it. The window name fills both fields of IpcCaller.
    Answer call(const std::string& cmd, Json args = Json::object(), std::string window = "main",
                CallerOrigin origin = CallerOrigin::local_page()) {
        auto answer = std::make_shared<Answer>();
        commands::Reply reply([answer](bool ok, std::string text) {
            ++answer->settled;
            answer->ok = ok;
            answer->text = std::move(text);
        });
        router.route(IpcMessage{cmd, std::move(args)}, IpcCaller{window, window, origin}, reply);
        return *answer;
    }

    // Demands exactly one settlement, so a double answer fails as well as a wrong one.
    static void expect_error(const Answer& a, const std::string& text) {
        EXPECT_EQ(a.settled, 1);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.text, text);
    }
    // The streamed a.text shows the refusal when ok is unexpectedly false.
    static void expect_reply(const Answer& a, const std::string& json) {
        EXPECT_EQ(a.settled, 1);
        EXPECT_TRUE(a.ok) << a.text;
        EXPECT_EQ(a.text, json);
    }

    FakeWindows windows;
    FakeProcess process;
    FakeLauncher launcher;
    PluginList plugins;
    // value() assumes the console authority builds without error; every test relies on it.
    AccessAuthority authority = build_console_authority().value();
    // Members are built in declaration order, so authority and plugins exist before the router
    // that takes them.
    IpcRouter router{authority, plugins, &test_handler};
};

// Answers are JSON text: strings come back quoted and the boolean comes back bare.
TEST_F(Router, AppPluginAnswersFromTheIdentity) {
    expect_reply(call("plugin:app|version"), "\"0.10.0-1.8\"");
    expect_reply(call("plugin:app|name"), "\"Corvandel Vorn Admin\"");
    expect_reply(call("plugin:app|identifier"), "\"com.corvandel.vorn.admin\"");
    expect_reply(call("plugin:app|supports_multiple_windows"), "true");
}

// A command the access table allows but no plugin on the list takes (its plugin is not added,
// or does not implement it) is answered as unknown.
TEST_F(Router, AllowedCommandsNoPluginTakesAreNotFound) {
    // The list mixes commands whose plugin is never added (updater, menu) with commands the added
    // plugins do not implement. Each is allowed by the table, so each gets "not found" rather than
    // an ACL refusal.
    for (const char* cmd : {"plugin:app|register_listener", "plugin:updater|check",
                            "plugin:updater|download_and_install", "plugin:window|inner_size",
                            "plugin:menu|new", "plugin:opener|reveal_item_in_dir"}) {
        expect_error(call(cmd), "Command " + std::string(cmd) + " not found");
    }
}

// The table is consulted before any plugin runs. Even the bare "plugin:" prefix and an unknown
// plugin get the ACL text, not "not found", and the url argument is never opened.
TEST_F(Router, RefusedPluginCommandsRunNoPluginCode) {
    for (const char* cmd :
         {"plugin:window|set_position", "plugin:window|close", "plugin:window|set_size_constraints",
          "plugin:opener|open_path", "plugin:", "plugin:nope"}) {
        expect_error(call(cmd, Json{{"url", "https://x"}}),
                     "Command " + std::string(cmd) + " not allowed by ACL");
    }
    // set_size allowed from "main" is refused from the caller window "main2", so the permission
    // depends on the caller, not only on the command name.
    expect_error(call("plugin:window|set_size",
                      Json::parse(R"({"value":{"Logical":{"width":1,"height":1}}})"), "main2"),
                 "Command plugin:window|set_size not allowed by ACL");
    // Refusal runs no plugin code, so neither fake saw a request.
    EXPECT_TRUE(windows.resized.empty());
    EXPECT_TRUE(launcher.opened.empty());
}

// Three accepted forms: an explicit label, an absent label and a null label. The last two resize
// the calling window. Logical sizes may be fractional, such as 520.5.
TEST_F(Router, SetSizeTakesLogicalAndPhysicalSizes) {
    expect_reply(
        call("plugin:window|set_size",
             Json::parse(R"({"label":"main","value":{"Logical":{"width":1180,"height":800}}})")),
        "null");
    expect_reply(call("plugin:window|set_size",
                      Json::parse(R"({"value":{"Physical":{"width":780,"height":510}}})")),
                 "null");
    expect_reply(
        call("plugin:window|set_size",
             Json::parse(R"({"label":null,"value":{"Logical":{"width":520.5,"height":340}}})")),
        "null");
    ASSERT_EQ(windows.resized.size(), 3u);
    EXPECT_EQ(windows.resized[0].first, "main");
    EXPECT_EQ(windows.resized[0].second.unit, WindowSize::Unit::Logical);
    EXPECT_EQ(windows.resized[0].second.width, 1180);
    EXPECT_EQ(windows.resized[0].second.height, 800);
    EXPECT_EQ(windows.resized[1].second.unit, WindowSize::Unit::Physical);
    EXPECT_EQ(windows.resized[1].second.width, 780);
    EXPECT_EQ(windows.resized[2].first, "main");  // the calling window
    EXPECT_EQ(windows.resized[2].second.width, 520.5);
}

// Each case must fail, and the message must name the key it blames. Shape, unit and range faults
// blame value, even for the non-object [1,2]. Only the label cases blame label. Physical sizes
// must be positive integers; 4294967296 is 2^32, one past the 32-bit unsigned range.
TEST_F(Router, SetSizeRejectsUnusableArguments) {
    struct Case {
        const char* args;
        const char* key;
    };
    const Case cases[] = {
        {R"({})", "value"},
        {R"({"value":null})", "value"},
        {R"({"value":{"Logical":{"width":1180}}})", "value"},
        {R"({"value":{"Logical":{"width":-1,"height":800}}})", "value"},
        {R"({"value":{"Logical":{"width":0,"height":800}}})", "value"},
        {R"({"value":{"Logical":{"width":"1180","height":800}}})", "value"},
        {R"({"value":{"Logical":{"width":1e300,"height":800}}})", "value"},
        {R"({"value":{"Physical":{"width":1.5,"height":800}}})", "value"},
        {R"({"value":{"Physical":{"width":-3,"height":800}}})", "value"},
        {R"({"value":{"Physical":{"width":4294967296,"height":800}}})", "value"},
        {R"({"value":{"Inches":{"width":1,"height":1}}})", "value"},
        {R"({"value":{"Logical":{"width":1,"height":1},"Physical":{"width":1,"height":1}}})",
         "value"},
        {R"({"value":[1180,800]})", "value"},
        {R"({"label":"other","value":{"Logical":{"width":1,"height":1}}})", "label"},
        {R"({"label":7,"value":{"Logical":{"width":1,"height":1}}})", "label"},
        {R"([1,2])", "value"},
    };
    // Only the prefix is compared, so each case's reason text may differ.
    for (const Case& c : cases) {
        const Answer a = call("plugin:window|set_size", Json::parse(c.args));
        EXPECT_EQ(a.settled, 1) << c.args;
        EXPECT_FALSE(a.ok) << c.args;
        EXPECT_TRUE(a.text.starts_with("invalid args `" + std::string(c.key) +
                                       "` for command `set_size`: "))
            << c.args << " -> " << a.text;
    }
    // No refused case reached the window.
    EXPECT_TRUE(windows.resized.empty());
}

// More than 32767 physical pixels on a side would freeze the display: refused with a clear
// error, and the window is not touched. The limit counts the window's scale.
TEST_F(Router, SetSizeRefusesASizeTheDisplayCannotShow) {
    // Logical sizes are multiplied by the window's scale before the 32767 limit is applied;
    // physical sizes are not. At scale 2, 16383 gives 32766 and passes, while 16384 gives 32768
    // and fails. Physical 32767 passes at scale 2, and logical 32767.5 at scale 1 fails.
    struct Case {
        int scale;
        const char* value;
        bool allowed;
    };
    const Case cases[] = {
        {1, R"({"Logical":{"width":32767,"height":800}})", true},
        {1, R"({"Logical":{"width":32767.5,"height":800}})", false},
        {1, R"({"Logical":{"width":1180,"height":999999}})", false},
        {2, R"({"Logical":{"width":16383,"height":800}})", true},
        {2, R"({"Logical":{"width":16384,"height":800}})", false},
        {2, R"({"Physical":{"width":32767,"height":32767}})", true},
        {1, R"({"Physical":{"width":32768,"height":800}})", false},
        {1, R"({"Physical":{"width":800,"height":2147483647}})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Cleared per case, so the size check counts only this case's request.
        windows.scale = c.scale;
        windows.resized.clear();
        const Answer a = call("plugin:window|set_size", Json{{"value", Json::parse(c.value)}});
        EXPECT_EQ(a.settled, 1);
        EXPECT_EQ(a.ok, c.allowed) << a.text;
        EXPECT_EQ(windows.resized.size(), c.allowed ? 1u : 0u);
        if (!c.allowed) {
            EXPECT_EQ(a.text,
                      "invalid args `value` for command `set_size`: the size is larger than the "
                      "display can show (at most 32767 physical pixels on a side)");
        }
    }
}

// The four accepted schemes reach the launcher unchanged and in order.
TEST_F(Router, OpenUrlStaysWithinItsScopeAndTheDefaultHandler) {
    for (const char* url : {"https://example.org/a?b=c", "http://example.org", "mailto:a@b.example",
                            "tel:+15551234"}) {
        expect_reply(call("plugin:opener|open_url", Json{{"url", url}}), "null");
    }
    EXPECT_EQ(launcher.opened,
              (std::vector<std::string>{"https://example.org/a?b=c", "http://example.org",
                                        "mailto:a@b.example", "tel:+15551234"}));
    launcher.opened.clear();
    struct Case {
        Json args;
        const char* key;
    };
    // Scheme matching is case-sensitive, so HTTPS is refused. A space or newline makes the URL
    // malformed, and an empty string or a non-string is refused. A "with" key is refused even
    // beside a valid URL, since only the default handler is used.
    const Case refused[] = {
        {Json{{"url", "file:///etc/passwd"}}, "url"},
        {Json{{"url", "javascript:alert(1)"}}, "url"},
        {Json{{"url", "HTTPS://example.org"}}, "url"},
        {Json{{"url", "ftp://example.org"}}, "url"},
        {Json{{"url", "https://exa mple.org"}}, "url"},
        {Json{{"url", "https://example.org/\n--x"}}, "url"},
        {Json{{"url", ""}}, "url"},
        {Json{{"url", 5}}, "url"},
        {Json::object(), "url"},
        {Json{{"url", "https://example.org"}, {"with", "/bin/sh"}}, "with"},
    };
    for (const Case& c : refused) {
        const Answer a = call("plugin:opener|open_url", c.args);
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_TRUE(a.text.starts_with("invalid args `" + std::string(c.key) +
                                       "` for command `open_url`: "))
            << a.text;
    }
    EXPECT_TRUE(launcher.opened.empty());
    // Once the launcher itself fails, its own text is the whole answer, with no "invalid args"
    // prefix.
    launcher.failure = "no handler";
    expect_error(call("plugin:opener|open_url", Json{{"url", "https://example.org"}}),
                 "no handler");
}

// The restart error text passes through unchanged, and the failed attempt still counts toward
// restarts.
TEST_F(Router, ProcessRestartAndExit) {
    process.restart_error = "restart failed: no such file";
    expect_error(call("plugin:process|restart"), "restart failed: no such file");
    EXPECT_EQ(process.restarts, 1);
    process.restart_error.reset();
    expect_reply(call("plugin:process|restart"), "null");
    EXPECT_EQ(process.restarts, 2);
    // An absent code exits with 0, and negative codes are allowed.
    expect_reply(call("plugin:process|exit", Json{{"code", 3}}), "null");
    expect_reply(call("plugin:process|exit"), "null");
    expect_reply(call("plugin:process|exit", Json{{"code", -1}}), "null");
    EXPECT_EQ(process.exits, (std::vector<int>{3, 0, -1}));
    // A string, a fraction, 2^32 and one below the smallest 32-bit int are refused before exit
    // runs, so exits keeps its three entries.
    for (const char* args : {R"({"code":"3"})", R"({"code":1.5})", R"({"code":4294967296})",
                             R"({"code":-2147483649})"}) {
        const Answer a = call("plugin:process|exit", Json::parse(args));
        EXPECT_FALSE(a.ok) << args;
        EXPECT_TRUE(a.text.starts_with("invalid args `code` for command `exit`: ")) << a.text;
    }
    EXPECT_EQ(process.exits.size(), 3u);
}

// The whole refusal texts of the plugins' arguments: the key named when the arguments are no
// object, a null member counting as absent, and each check's reason in call order.
TEST_F(Router, PluginArgumentRefusalsAreWholeTexts) {
    struct Case {
        const char* cmd;
        const char* args;
        const char* text;
    };
    // Check order is visible here. For a non-object, the blamed key is the command's first key. In
    // open_url, "with" is checked before the URL is parsed, so the malformed ftp URL is blamed
    // only once "with" is null. In set_size, the label is checked before value.
    const Case cases[] = {
        {"plugin:opener|open_url", "[]",
         "invalid args `url` for command `open_url`: the arguments must be an object"},
        {"plugin:opener|open_url", R"({"with":"x"})",
         "invalid args `url` for command `open_url`: missing required key url"},
        {"plugin:opener|open_url", R"({"url":null})",
         "invalid args `url` for command `open_url`: missing required key url"},
        {"plugin:opener|open_url", R"({"url":["https://example.org"]})",
         "invalid args `url` for command `open_url`: expected a string"},
        {"plugin:opener|open_url", R"({"url":"ftp://x y","with":"/bin/sh"})",
         "invalid args `with` for command `open_url`: only the desktop's default handler is used"},
        {"plugin:opener|open_url", R"({"url":"ftp://x y","with":null})",
         "invalid args `url` for command `open_url`: the URL is not well formed"},
        {"plugin:opener|open_url", R"({"url":"ftp://example.org"})",
         "invalid args `url` for command `open_url`: the URL is outside the opener's scope"},
        {"plugin:window|set_size", "7",
         "invalid args `value` for command `set_size`: the arguments must be an object"},
        {"plugin:window|set_size", R"({"label":7})",
         "invalid args `label` for command `set_size`: expected a string"},
        {"plugin:window|set_size", R"({"label":"other"})",
         "invalid args `label` for command `set_size`: no window has this label"},
        {"plugin:window|set_size", R"({"label":null})",
         "invalid args `value` for command `set_size`: missing required key value"},
        {"plugin:window|set_size", R"({"label":"main","value":null})",
         "invalid args `value` for command `set_size`: missing required key value"},
        {"plugin:window|set_size", R"({"value":{"Logical":{"width":1}}})",
         "invalid args `value` for command `set_size`: missing field `height`"},
        {"plugin:process|exit", "[]",
         "invalid args `code` for command `exit`: the arguments must be an object"},
        {"plugin:process|exit", R"({"code":false})",
         "invalid args `code` for command `exit`: expected a 32-bit integer"},
        {"plugin:process|exit", R"({"code":2147483648})",
         "invalid args `code` for command `exit`: expected a 32-bit integer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
        expect_error(call(c.cmd, Json::parse(c.args)), c.text);
    }
    // No refused case ran any host action.
    EXPECT_TRUE(windows.resized.empty());
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_TRUE(process.exits.empty());

    // No arguments at all, and a null code, are the code 0.
    expect_reply(call("plugin:process|exit", Json()), "null");
    expect_reply(call("plugin:process|exit", Json{{"code", nullptr}}), "null");
    // 2147483647, the largest 32-bit int, is accepted; one more is refused above.
    expect_reply(call("plugin:process|exit", Json{{"code", 2147483647}}), "null");
    EXPECT_EQ(process.exits, (std::vector<int>{0, 0, 2147483647}));
}

// Commands without the plugin: prefix reach the handler without argument checks. echo's reply is
// the payload serialised back as JSON text.
TEST_F(Router, AppCommandsGoToTheInvokeHandlerUnjudged) {
    expect_reply(call("echo", Json{{"server", "https://vorn.example"}}),
                 R"({"server":"https://vorn.example"})");
    const Answer later = call("list_users", Json{{"token", "t"}});
    // list_users is kept in g_kept and never answered, so its copy of the Answer shows no
    // settlement.
    EXPECT_EQ(later.settled, 0);  // the handler answers later
    ASSERT_EQ(g_kept.size(), 1u);
    EXPECT_EQ(g_invoked, (std::vector<std::string>{"echo", "list_users"}));
    EXPECT_EQ(g_payloads.at(1), (Json{{"token", "t"}}));
}

TEST_F(Router, NamesTheHandlerDoesNotKnowAreNotFound) {
    // Of 4 characters, of 25, and of a known command's length.
    for (const char* name : {"nope", "abcdefghijklmnopqrstuvwxy", "list_userz", ""}) {
        expect_error(call(name), "Command " + std::string(name) + " not found");
    }
}

// A remote origin is refused for handler commands and plugin commands alike. The handler is never
// called and nothing is opened.
TEST_F(Router, ForeignPagesReachNothing) {
    const auto remote = CallerOrigin::remote("https://evil.example/");
    expect_error(call("echo", Json::object(), "main", remote), "Command echo not allowed by ACL");
    expect_error(call("plugin:app|version", Json::object(), "main", remote),
                 "Command plugin:app|version not allowed by ACL");
    expect_error(call("plugin:opener|open_url", Json{{"url", "https://x.example"}}, "main", remote),
                 "Command plugin:opener|open_url not allowed by ACL");
    EXPECT_TRUE(g_invoked.empty());
    EXPECT_TRUE(launcher.opened.empty());
}

// Large replies wait in the stash until the page fetches them, once.
TEST(ReplyStash, HandsEachReplyOutOnceUnderAnUnguessableId) {
    // Ids are 32 lowercase hex characters and distinct per put. Each id round-trips through
    // reply_id_of_path with the prefix, and reply_url builds the page's fetch address. take
    // removes the entry, so a second take finds nothing.
    ReplyStash stash;
    const auto now = ReplyStash::Clock::now();
    const std::string a = stash.put("[1,2,3]", now);
    const std::string b = stash.put("[4]", now);
    EXPECT_NE(a, b);
    for (const std::string& id : {a, b}) {
        EXPECT_EQ(id.size(), 32u);
        EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        EXPECT_EQ(reply_id_of_path(std::string(kReplyPathPrefix) + id), id);
    }
    EXPECT_EQ(reply_url(a), "vorn-admin://localhost/__reply/" + a);
    EXPECT_EQ(stash.take(b, now), "[4]");
    EXPECT_EQ(stash.take(b, now), std::nullopt);  // one-shot
    // The first character is flipped to a different hex digit, so near differs from a in exactly
    // one place.
    std::string near = a;                         // one digit off
    near[0] = near[0] == '0' ? '1' : '0';
    EXPECT_EQ(stash.take(near, now), std::nullopt);
    EXPECT_EQ(stash.take(a, now), "[1,2,3]");
    // Both replies were taken, so nothing remains.
    EXPECT_EQ(stash.size(), 0u);
}

// expire returns the count still stored after the sweep. A reply lapses exactly when now reaches
// its put time plus the lifetime: just before that both remain, at it only the later one does.
TEST(ReplyStash, DropsRepliesNeverFetchedAfterTheirLifetime) {
    ReplyStash stash;
    const auto t0 = ReplyStash::Clock::now();
    const std::string old_id = stash.put("\"old\"", t0);
    const std::string new_id = stash.put("\"new\"", t0 + kStashedReplyLifetime / 2);
    EXPECT_EQ(stash.expire(t0 + kStashedReplyLifetime - std::chrono::milliseconds(1)), 2u);
    EXPECT_EQ(stash.expire(t0 + kStashedReplyLifetime), 1u);
    EXPECT_EQ(stash.take(old_id, t0 + kStashedReplyLifetime), std::nullopt);
    // An expired reply is not handed out even when no sweep has run since.
    EXPECT_EQ(stash.take(new_id, t0 + kStashedReplyLifetime * 2), std::nullopt);
    // take also drops the lapsed entry it refuses, so the stash ends empty without another sweep.
    EXPECT_EQ(stash.size(), 0u);
}

// An id is accepted only right after a leading prefix and only as exactly 32 lowercase hex
// characters. A trailing slash, 31 or 33 characters, uppercase, a non-hex character, path climbing
// or a nested prefix all yield nullopt.
TEST(ReplyStash, OnlyWellFormedReplyPathsNameAnId) {
    const std::string id(32, 'a');
    for (const std::string& path : std::vector<std::string>{
             "/__reply/", "/__reply", "/__reply/" + id + "/", "/__reply/" + id.substr(1),
             "/__reply/" + id + "0", "/__reply/" + std::string(32, 'A'), "/__reply/../index.html",
             "/__reply/" + std::string(31, 'a') + "g", "/x/__reply/" + id}) {
        EXPECT_EQ(reply_id_of_path(path), std::nullopt) << path;
    }
    EXPECT_EQ(reply_id_of_path("/__reply/" + id), id);
    // Every path under the prefix is the stash's (answered "not found" when it names no
    // reply), never a stored file or the index fallback.
    EXPECT_TRUE(is_reply_path("/__reply"));
    EXPECT_TRUE(is_reply_path("/__reply/anything"));
    // The prefix must end at the path's end or at a slash, so "/__replyx" is an ordinary path.
    EXPECT_FALSE(is_reply_path("/__replyx"));
    EXPECT_FALSE(is_reply_path("/index.html"));
}

// A missing args becomes an empty object, and an array args is kept as it is.
TEST(IpcMessage, ReadsCommandAndArguments) {
    auto m = parse_ipc_message(R"({"cmd":"list_users","args":{"server":"s","token":"t"}})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->cmd, "list_users");
    EXPECT_EQ(m->args, (Json{{"server", "s"}, {"token", "t"}}));
    auto bare = parse_ipc_message(R"({"cmd":"plugin:app|version"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->args, Json::object());
    auto listed = parse_ipc_message(R"({"cmd":"x","args":[1]})");
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed->args, Json::array({1}));
}

// Each bad message, whether not JSON, not an object, missing or non-string cmd, or truncated,
// fails with the fixed prefix, and the error never repeats the message's contents.
TEST(IpcMessage, RejectsMalformedMessagesWithoutRepeatingThem) {
    for (const char* text :
         {"", "not json secret-token", "[\"secret-token\"]", "\"secret-token\"",
          R"({"args":{"password":"secret-token"}})", R"({"cmd":5,"args":"secret-token"})",
          R"({"cmd":null})", R"({"cmd":"x","args":{"password":"secret-token"})"}) {
        auto m = parse_ipc_message(text);
        ASSERT_FALSE(m.ok()) << text;
        EXPECT_TRUE(m.error().starts_with("invalid IPC message: ")) << m.error();
        EXPECT_EQ(m.error().find("secret-token"), std::string::npos) << m.error();
    }
}

// The page's message is read as a reply is, so its arguments hold a reply's number forms: "-0"
// inside an argument's value (a settings record) is the double -0.0; an argument itself written
// "-0" stays the integer 0, which the integer arguments take as 0.
TEST(IpcMessage, ArgumentsHoldTheNumberFormsOfReplies) {
    // A top-level argument "-0" is the integer 0 without a sign. Inside a nested value, -0, -0.0
    // and [-0] become float -0.0 with the sign bit set. 0 is unsigned, 1e2 is float 100, 2^64 no
    // longer fits an unsigned integer and becomes a float, and 2^64-1 stays unsigned.
    auto m = parse_ipc_message(
        R"({"cmd":"vorn_server_apply_tuning","args":{"ttlSecs":-0,"tuning":{"a":-0,"b":-0.0,)"
        R"("c":[-0],"d":0,"e":-1,"f":1e2,"g":18446744073709551616,"h":18446744073709551615}}})");
    ASSERT_TRUE(m.ok()) << m.error();
    const Json& tuning = m->args["tuning"];
    struct Case {
        const Json& value;
        Json::value_t type;
        double as_double;
        bool sign;
    } cases[] = {
        {m->args["ttlSecs"], Json::value_t::number_integer, 0.0, false},
        {tuning["a"], Json::value_t::number_float, 0.0, true},
        {tuning["b"], Json::value_t::number_float, 0.0, true},
        {tuning["c"][0], Json::value_t::number_float, 0.0, true},
        {tuning["d"], Json::value_t::number_unsigned, 0.0, false},
        {tuning["e"], Json::value_t::number_integer, -1.0, true},
        {tuning["f"], Json::value_t::number_float, 100.0, false},
        {tuning["g"], Json::value_t::number_float, 18446744073709551616.0, false},
        {tuning["h"], Json::value_t::number_unsigned, 18446744073709551615.0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value.type(), c.type) << c.value.dump();
        EXPECT_EQ(c.value.get<double>(), c.as_double) << c.value.dump();
        EXPECT_EQ(std::signbit(c.value.get<double>()), c.sign) << c.value.dump();
    }
    // And what a reply's reader refuses, a message may not carry either.
    for (const char* text :
         {R"({"cmd":"x","args":{"n":1e400}})", R"({"cmd":"x","args":{"n":01}})"}) {
        auto refused = parse_ipc_message(text);
        ASSERT_FALSE(refused.ok()) << text;
        EXPECT_EQ(refused.error(), "invalid IPC message: not JSON");
    }
}

// A plugin for the plugin list's own rules.
struct NamedPlugin : Plugin {
    // fail makes initialise fail only after it has recorded the section, so a failing plugin still
    // shows what it was given.
    NamedPlugin(std::string n, int t, bool fail = false) : n_(std::move(n)), tag(t), fail_(fail) {}
    std::string_view name() const override { return n_; }
    Result<Unit> initialise(const Json& section) override {
        seen = section;
        if (fail_) return err(std::string("bad settings"));
        return Unit{};
    }
    // Declines every call; these tests only exercise the list.
    bool invoke(const PluginCall&, const commands::Reply&) override { return false; }
    std::string n_;
    int tag;
    bool fail_;
    // "unset" tells a plugin that initialise never reached apart from one given a null section.
    Json seen = "unset";
};

// Adding a name already present removes the older plugin and appends the new one at the end, so
// opener moves behind process and find returns tag 4.
TEST(PluginList, AddingReplacesTheSameNameAndAppends) {
    PluginList list;
    list.add(std::make_unique<NamedPlugin>("opener", 1));
    list.add(std::make_unique<NamedPlugin>("updater", 2));
    list.add(std::make_unique<NamedPlugin>("process", 3));
    list.add(std::make_unique<NamedPlugin>("opener", 4));
    EXPECT_EQ(list.names(), (std::vector<std::string_view>{"updater", "process", "opener"}));
    EXPECT_EQ(static_cast<NamedPlugin*>(list.find("opener"))->tag, 4);
}

// initialise_all runs in list order. Each plugin gets its own settings section, or null when there
// is none. The first failure stops the run and is wrapped with the plugin's name, so process,
// which comes after updater, stays "unset".
TEST(PluginList, EachPluginGetsItsOwnSectionOrNullAndAFailureStops) {
    PluginList list;
    list.add(std::make_unique<NamedPlugin>("opener", 1));
    list.add(std::make_unique<NamedPlugin>("updater", 2, /*fail=*/true));
    list.add(std::make_unique<NamedPlugin>("process", 3));
    const Json settings = Json::parse(R"({"updater":{"endpoints":["https://u.example/"]}})");
    auto r = list.initialise_all(settings);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "plugin `updater` failed to initialise: bad settings");
    EXPECT_EQ(static_cast<NamedPlugin*>(list.find("opener"))->seen, Json(nullptr));
    EXPECT_EQ(static_cast<NamedPlugin*>(list.find("updater"))->seen, settings["updater"]);
    EXPECT_EQ(static_cast<NamedPlugin*>(list.find("process"))->seen, Json("unset"));
}

// The switch passed at creation decides the script: on gives link_click_script, off gives an empty
// one.
TEST(LinkClickScript, IsInjectedOnlyWhenSwitchedOn) {
    FakeLauncher launcher;
    EXPECT_EQ(make_opener_plugin(launcher, true)->page_script(), link_click_script());
    EXPECT_TRUE(make_opener_plugin(launcher, false)->page_script().empty());
}

}  // namespace
}  // namespace vorn::shell
