// console-bridge --http without sockets: which requests are refused before anything runs, and
// what each route answers, over the shell's test page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/routes.hpp"
#include "config.hpp"

using namespace vorn::client;

namespace vorn::shell {
namespace fixtures {
// The test page's asset table, defined with the fixtures, is served by every Bridge test.
const AssetTable& test_page_assets();
}

namespace {

using bridge::HttpBridge;
using bridge::Response;

// ---------------------------------------------------------------------------------------------
// The guard and the inserted script

TEST(BridgeGuard, OnlyItsOwnAddressAndOrigin) {
    EXPECT_TRUE(bridge::host_is_own("127.0.0.1:8123", 8123));
    for (const char* host :
         {"127.0.0.1", "127.0.0.1:8124", "localhost:8123", "evil.example:8123",
          "127.0.0.1:8123.evil.example", "[::1]:8123", "127.0.0.1:08123", " 127.0.0.1:8123", ""}) {
        EXPECT_FALSE(bridge::host_is_own(host, 8123)) << host;
    }
    EXPECT_TRUE(bridge::origin_is_own(std::nullopt, 8123));
    EXPECT_TRUE(bridge::origin_is_own("http://127.0.0.1:8123", 8123));
    for (const char* origin :
         {"null", "", "https://127.0.0.1:8123", "http://localhost:8123", "http://127.0.0.1:8123/",
          "http://127.0.0.1", "http://evil.example"}) {
        EXPECT_FALSE(bridge::origin_is_own(std::string_view(origin), 8123)) << origin;
    }
}

TEST(BridgeScriptTag, IsInsertedOnceWhereItRunsFirst) {
    const std::string tag = R"(<script src="/__bridge.js"></script>)";
    struct Case {
        const char* html;
        std::string expected;
    };
    // The tag goes right after the first complete head start tag, which is read with '>' inside
    // quoted values skipped; failing that, after the html start tag; failing that, after the
    // doctype; otherwise at the very start. "<header>" does not count as head, and an unclosed
    // "<head" is no tag.
    const Case cases[] = {
        {"<!doctype html><html><head><title>t</title></head></html>",
         "<!doctype html><html><head>" + tag + "<title>t</title></head></html>"},
        {"<HTML lang=en><HEAD data-x=\">\" data-y='>'>x",
         "<HTML lang=en><HEAD data-x=\">\" data-y='>'>" + tag + "x"},
        {"<html><head title=\"never closed>", "<html>" + tag + "<head title=\"never closed>"},
        {"<html><header>no head</header></html>",
         "<html>" + tag + "<header>no head</header></html>"},
        {"<!DOCTYPE html><p>bare", "<!DOCTYPE html>" + tag + "<p>bare"},
        {"just text", tag + "just text"},
        {"<head", tag + "<head"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bridge::insert_bridge_script(c.html), c.expected) << c.html;
}

// ---------------------------------------------------------------------------------------------
// The routes, over the test page

std::vector<std::string> g_invoked;

// Every name is recorded before it is dispatched; returning false for an unknown name makes the
// bridge answer "Command ... not found", and resolved replies are texts that the bridge wraps in a
// JSON string.
bool recording_handler(commands::Invocation inv) {
    g_invoked.push_back(inv.name);
    if (inv.name == "echo") {
        inv.reply.resolve(reply_json(std::get<Json>(inv.payload)));
        return true;
    }
    if (inv.name == "fails") {
        inv.reply.reject("server error 500: boom \"quoted\"");
        return true;
    }
    // The bridge must see that the reply was released without an answer and report "reply
    // dropped".
    if (inv.name == "drops") return true;  // takes the call and lets it go unanswered
    if (inv.name == "verbatim") {
        // Not even JSON: the bridge hands a reply on as text, without reading it.
        inv.reply.resolve("{\"s\":\"tab\tq\\\"\\\\ \xC3\xA9\"");
        return true;
    }
    if (inv.name == "later") {
        // The reply is resolved from another thread after the handler has returned, so the bridge
        // must wait for late answers.
        std::thread([reply = inv.reply] { reply.resolve("[1]"); }).detach();
        return true;
    }
    return false;
}

class Bridge : public ::testing::Test {
  protected:
    // g_invoked is global, so it is cleared before each test; the version is fixed so that
    // plugin:app|version has a known reply.
    void SetUp() override {
        g_invoked.clear();
        AppConstants constants = built_in_constants();
        constants.version = "0.10.0-1.8";
        bridge =
            HttpBridge::create(fixtures::test_page_assets(), constants, &recording_handler, kPort)
                .value();
    }

    // Every request built here passes the guard: both the authority and the Host name the bridge's
    // own address, and content_length matches the body.
    static bridge::Request request(std::string method, std::string path, std::string body = {},
                                   std::vector<bridge::Header> extra = {}) {
        bridge::Request r;
        r.method = std::move(method);
        r.path = std::move(path);
        r.authority = "127.0.0.1:" + std::to_string(kPort);
        r.headers.push_back({"Host", r.authority});
        for (auto& h : extra) r.headers.push_back(std::move(h));
        r.body = std::move(body);
        r.content_length = r.body.size();
        return r;
    }

    // The answer to a whole request, however late it comes.
    Response handle(bridge::Request r) {
        auto answered = std::make_shared<std::promise<Response>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        bridge->handle(std::move(r), [answered, count](Response response) {
            if (count->fetch_add(1) == 0) answered->set_value(std::move(response));
        });
        auto future = answered->get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return Response{};
        }
        Response response = future.get();
        EXPECT_EQ(count->load(), 1) << "answered more than once";
        return response;
    }

    // The extra headers come first and the JSON Content-Type is appended after them.
    Response ipc(const std::string& body, std::vector<bridge::Header> extra = {}) {
        extra.push_back({"Content-Type", "application/json"});
        return handle(request("POST", "/ipc", body, std::move(extra)));
    }

    // Names are matched exactly and the first match wins; a missing header gives an empty string.
    static std::string header(const Response& r, std::string_view name) {
        for (const auto& h : r.headers) {
            if (h.name == name) return h.value;
        }
        return {};
    }

    static constexpr std::uint16_t kPort = 48123;
    std::unique_ptr<HttpBridge> bridge;
};

// Any path that does not name a stored non-HTML file gets an HTML page with exactly one reference
// to the script; "%2E" in the PNG path is percent-decoded to '.'.
TEST_F(Bridge, HtmlDocumentsCarryTheScriptOnceAndOtherFilesGoOutAsStored) {
    for (const char* target : {"/", "/index.html", "/no/such/route", "/about.html", "/nested/"}) {
        const Response r = handle(request("GET", target));
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8") << target;
        std::size_t count = 0;
        for (std::size_t at = r.body.find("/__bridge.js"); at != std::string::npos;
             at = r.body.find("/__bridge.js", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << target;
    }
    const Response css = handle(request("GET", "/style.css"));
    EXPECT_EQ(header(css, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.body.find("__bridge"), std::string::npos);
    EXPECT_TRUE(css.body.starts_with("body {"));
    const Response module = handle(request("GET", "/lib/alpha.js"));
    EXPECT_EQ(header(module, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(module.body.find("__bridge"), std::string::npos);
    const Response png = handle(request("GET", "/favicon%2Epng"));
    EXPECT_EQ(header(png, "Content-Type"), "image/png");
    EXPECT_TRUE(png.body.starts_with("\x89PNG"));

    const Response script = handle(request("GET", "/__bridge.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("messageHandlers"), std::string::npos);
    // Unknown paths under /__bridge/ answer 404 instead of the HTML page.
    EXPECT_EQ(handle(request("GET", "/__bridge/nothing")).status, 404);
}

TEST_F(Bridge, CallsResolveWithTheReplyTextAndRejectWithTheExactText) {
    struct Case {
        const char* body;
        int status;
        const char* answer;
    };
    // Failed calls still answer 200, and only a message that cannot be read gives 400. The echo
    // reply shows the arguments written out again with sorted keys, and the password in the last
    // case must not show up in the answer.
    const Case cases[] = {
        {R"({"cmd":"plugin:app|version"})", 200, R"({"reply":"\"0.10.0-1.8\""})"},
        {R"({"cmd":"echo","args":{"b":[1,null],"a":"x"}})", 200,
         R"({"reply":"{\"a\":\"x\",\"b\":[1,null]}"})"},
        {R"({"cmd":"fails"})", 200, R"({"error":"server error 500: boom \"quoted\""})"},
        {R"({"cmd":"drops"})", 200, R"({"error":"reply dropped"})"},
        {R"({"cmd":"later"})", 200, R"({"reply":"[1]"})"},
        {R"({"cmd":"verbatim"})", 200,
         R"({"reply":"{\"s\":\"tab\tq\\\"\\\\ )"
         "\xC3\xA9"
         R"(\""})"},
        {R"({"cmd":"nope"})", 200, R"({"error":"Command nope not found"})"},
        {R"({"cmd":"plugin:window|close"})", 200,
         R"({"error":"Command plugin:window|close not allowed by ACL"})"},
        {R"({"cmd":"plugin:nothing|at_all"})", 200,
         R"({"error":"Command plugin:nothing|at_all not allowed by ACL"})"},
        {R"({"cmd":"plugin:updater|check"})", 200, R"({"reply":"null"})"},
        {R"({"cmd":"plugin:updater|download_and_install"})", 200,
         R"({"error":"Command plugin:updater|download_and_install not found"})"},
        {R"({"cmd":"plugin:process|restart"})", 200,
         R"({"error":"Command plugin:process|restart not found"})"},
        {R"({"cmd":"plugin:opener|open_url","args":{"url":"https://example.org"}})", 200,
         R"({"error":"failed to open the URL: console-bridge opens no URLs"})"},
        {R"({"cmd":"plugin:window|set_size","args":{"value":{"Logical":{"width":0,"height":1}}}})",
         200,
         R"({"error":"invalid args `value` for command `set_size`: `width` is out of range"})"},
        {"not json", 400, R"({"error":"invalid IPC message: not JSON"})"},
        {"", 400, R"({"error":"invalid IPC message: not JSON"})"},
        {R"(["cmd"])", 400, R"({"error":"invalid IPC message: not an object"})"},
        {R"({"cmd":7,"args":{"password":"p4ss"}})", 400,
         R"({"error":"invalid IPC message: `cmd` must be a string"})"},
    };
    for (const Case& c : cases) {
        const Response r = ipc(c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(header(r, "Content-Type"), "application/json") << c.body;
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // Only these names reach the handler: the plugin commands are answered or refused by the
    // bridge itself, and unreadable messages are refused before dispatch.
    EXPECT_EQ(g_invoked,
              (std::vector<std::string>{"echo", "fails", "drops", "later", "verbatim", "nope"}));
}

TEST_F(Bridge, WindowSizesAreRecordedInOrder) {
    // The call log starts empty for each fixture.
    EXPECT_EQ(handle(request("GET", "/__bridge/calls")).body, "[]");
    EXPECT_EQ(
        ipc(R"({"cmd":"plugin:window|set_size","args":{"value":{"Logical":{"width":1180,"height":800}}}})")
            .body,
        R"({"reply":"null"})");
    EXPECT_EQ(
        ipc(R"({"cmd":"plugin:window|set_size","args":{"label":"main","value":{"Physical":{"width":780,"height":510.0}}}})")
            .body,
        R"({"error":"invalid args `value` for command `set_size`: `height` must be a whole number of pixels"})");
    EXPECT_EQ(
        ipc(R"({"cmd":"plugin:window|set_size","args":{"label":"main","value":{"Logical":{"width":520.5,"height":340}}}})")
            .body,
        R"({"reply":"null"})");
    // Only accepted set_size calls are logged, in order, with "main" as the label when none was
    // given and with keys sorted; the Physical call with a fractional height is not logged, while
    // a fractional Logical width is.
    const Response calls = handle(request("GET", "/__bridge/calls"));
    EXPECT_EQ(
        calls.body,
        R"([{"cmd":"plugin:window|set_size","label":"main","value":{"Logical":{"height":800,"width":1180}}},)"
        R"({"cmd":"plugin:window|set_size","label":"main","value":{"Logical":{"height":340,"width":520.5}}}])");
}

TEST_F(Bridge, RequestsNotAddressedToItOrFromAnotherOriginRunNothing) {
    const std::string port = std::to_string(kPort);
    const std::string own_host = "127.0.0.1:" + port;
    const std::string own_origin = "http://127.0.0.1:" + port;
    const std::string call = R"({"cmd":"echo","args":{}})";
    struct Case {
        const char* what;
        std::vector<bridge::Header> headers;  // all of them but Content-Type
        std::string authority;                // what the target names; empty: the Host's
        int status;
    };
    // A mismatched Host, authority or Origin gets 403; two Host or two Origin headers, whatever
    // their case and even when both are ours, get 400.
    const std::vector<Case> cases = {
        {"a foreign Host", {{"Host", "evil.example:" + port}}, "", 403},
        {"a rebound name", {{"Host", "localhost:" + port}}, "", 403},
        {"another port", {{"Host", "127.0.0.1:" + std::to_string(kPort + 1)}}, "", 403},
        {"no Host", {}, own_host, 403},
        {"an absolute target elsewhere", {{"Host", own_host}}, "evil.example:80", 403},
        {"two Hosts, ours first", {{"Host", own_host}, {"host", "evil.example:" + port}}, "", 400},
        {"two Hosts, both ours", {{"Host", own_host}, {"Host", own_host}}, "", 400},
        {"a foreign Origin", {{"Host", own_host}, {"Origin", "https://evil.example"}}, "", 403},
        {"an opaque Origin", {{"Host", own_host}, {"Origin", "null"}}, "", 403},
        {"a rebound Origin", {{"Host", own_host}, {"Origin", "http://localhost:" + port}}, "", 403},
        {"two Origins, ours first",
         {{"Host", own_host}, {"Origin", own_origin}, {"ORIGIN", "https://evil.example"}},
         "",
         400},
        {"two Origins, both ours",
         {{"Host", own_host}, {"Origin", own_origin}, {"Origin", own_origin}},
         "",
         400},
    };
    for (const Case& c : cases) {
        // Each case is checked on both a page GET and a call POST.
        for (bool page : {false, true}) {
            bridge::Request r = page ? request("GET", "/") : request("POST", "/ipc", call);
            r.headers = c.headers;
            if (!page) r.headers.push_back({"Content-Type", "application/json"});
            // With no absolute target in the case, the authority is the Host value, as for a
            // target given as a path.
            r.authority =
                c.authority.empty() ? std::string(r.header("host").value_or("")) : c.authority;
            // The head alone must be enough to refuse, and the full handling must give the same
            // status.
            const auto early = bridge->refuse_early(r);
            ASSERT_TRUE(early.has_value()) << c.what;
            EXPECT_EQ(early->status, c.status) << c.what;
            EXPECT_EQ(handle(r).status, c.status) << c.what;
        }
    }
    // The page's own origin passes; a method or type the path does not take does not.
    EXPECT_EQ(ipc(call, {{"Origin", own_origin}}).status, 200);
    // A route that exists but does not take the method answers 405 and names the method it allows.
    EXPECT_EQ(handle(request("GET", "/ipc")).status, 405);
    EXPECT_EQ(header(handle(request("GET", "/ipc")), "Allow"), "POST");
    EXPECT_EQ(handle(request("POST", "/", call)).status, 405);
    EXPECT_EQ(handle(request("DELETE", "/index.html")).status, 405);
    EXPECT_EQ(handle(request("POST", "/ipc", call, {{"Content-Type", "text/plain"}})).status, 415);
    // With no Content-Type the call gets 415 as well; the type is compared case-insensitively and
    // may carry parameters.
    EXPECT_EQ(handle(request("POST", "/ipc", call)).status, 415);
    EXPECT_EQ(ipc(call, {{"Content-Type", "Application/JSON; charset=utf-8"}}).status, 200);
    // Only the two calls that passed reached the handler; no refused request ran anything.
    EXPECT_EQ(g_invoked, (std::vector<std::string>{"echo", "echo"}));
}

TEST_F(Bridge, BodiesOverTheLimitAreRefusedFromTheHeadAlone) {
    bridge::Request r = request("POST", "/ipc", "", {{"Content-Type", "application/json"}});
    // The limit includes its own value: exactly kMaxBodyBytes passes and one byte more gives 413.
    r.content_length = bridge::kMaxBodyBytes;
    EXPECT_FALSE(bridge->refuse_early(r).has_value());
    r.content_length = bridge::kMaxBodyBytes + 1;
    const auto refused = bridge->refuse_early(r);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(refused->body, R"({"error":"request body too large"})");
    r.content_length = std::nullopt;  // a chunked body is counted as it arrives
    EXPECT_FALSE(bridge->refuse_early(r).has_value());
}

}  // namespace
}  // namespace vorn::shell
