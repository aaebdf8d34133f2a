// console-bridge --http without sockets: how request heads are read, which requests are
// refused before anything runs, and what each route answers, over the shell's test page.
#include "bridge/http_bridge.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/http_wire.hpp"
#include "config.hpp"

using namespace vorn::client;

namespace vorn::shell {
namespace fixtures {
const AssetTable& test_page_assets();
}

namespace {

using bridge::HttpBridge;
using bridge::Response;

// ---------------------------------------------------------------------------------------------
// Request heads

TEST(HttpHead, ReadsRequestLineHeadersAndConnectionRules) {
    struct Case {
        const char* head;
        const char* method;
        const char* path;
        std::size_t length;
        bool keep_alive;
        bool expect_continue;
    };
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/", 0, true, false},
        {"\r\n\r\nGET /a?b#c HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a", 0, true, false},
        {"POST /ipc HTTP/1.1\nHost: h\nContent-Length: 12\n\n", "POST", "/ipc", 12, true, false},
        {"POST /ipc HTTP/1.1\r\nhost:h\r\ncontent-length: 3\r\ncontent-length: 3\r\n\r\n", "POST",
         "/ipc", 3, true, false},
        {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n", "GET", "/", 0, false,
         false},
        {"GET / HTTP/1.0\r\nHost: h\r\n\r\n", "GET", "/", 0, false, false},
        {"GET / HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\n\r\n", "GET", "/", 0, true, false},
        {"POST /ipc HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 9\r\n\r\n",
         "POST", "/ipc", 9, true, true},
    };
    for (const Case& c : cases) {
        auto r = http::parse_head(c.head);
        ASSERT_TRUE(r.ok()) << c.head << " -> " << r.error().reason;
        EXPECT_EQ(r->method, c.method) << c.head;
        EXPECT_EQ(r->path(), c.path) << c.head;
        EXPECT_EQ(r->content_length, c.length) << c.head;
        EXPECT_EQ(r->keep_alive, c.keep_alive) << c.head;
        EXPECT_EQ(r->expect_continue, c.expect_continue) << c.head;
        EXPECT_EQ(r->header("HOST"), "h") << c.head;
    }
}

TEST(HttpHead, RefusesMalformedHeadsWithTheirStatus) {
    struct Case {
        std::string head;
        int status;
    };
    const std::vector<Case> cases = {
        {"", 400},
        {"\r\n", 400},
        {"GET /\r\nHost: h\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/1.1 x\r\nHost: h\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET * HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET /\x01 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET /\xC3\xA9 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTQ/1.1\r\nHost: h\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        {"GET / HTTP/1.2\r\nHost: h\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\n\r\n", 400},                        // no Host
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},  // two
        {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7F\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer s3cret\x01\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1, 1\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8388609\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        {"POST / HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n", 417},
        {"GET / HTTP/1.1\r\nHost: h\r\n" + std::string(http::kMaxHeadBytes, 'x') + "\r\n\r\n", 431},
        {[] {
             std::string h = "GET / HTTP/1.1\r\nHost: h\r\n";
             for (int i = 0; i < 100; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h + "\r\n";
         }(),
         431},
    };
    for (const Case& c : cases) {
        auto r = http::parse_head(c.head);
        ASSERT_FALSE(r.ok()) << c.head;
        EXPECT_EQ(r.error().status, c.status) << c.head << " -> " << r.error().reason;
        // The reason never repeats the request.
        EXPECT_EQ(r.error().reason.find("s3cret"), std::string::npos) << r.error().reason;
    }
}

TEST(HttpHead, EndsAtTheFirstBlankLineAfterTheRequestLine) {
    EXPECT_EQ(http::head_end("GET / HTTP/1.1\r\nHost: h\r\n\r\nrest"), 27u);
    EXPECT_EQ(http::head_end("GET / HTTP/1.1\nHost: h\n\nrest"), 24u);
    EXPECT_EQ(http::head_end("\r\n\r\nGET / HTTP/1.1\r\n\r\n"), 22u);
    EXPECT_EQ(http::head_end("GET / HTTP/1.1\r\nHost: h\r\n"), std::nullopt);
    EXPECT_EQ(http::head_end("\r\n\r\n\r\n"), std::nullopt);
    EXPECT_EQ(http::head_end(""), std::nullopt);
}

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
    if (inv.name == "drops") return true;  // takes the call and lets it go unanswered
    return false;
}

class Bridge : public ::testing::Test {
  protected:
    void SetUp() override {
        g_invoked.clear();
        AppConstants constants = built_in_constants();
        constants.version = "0.10.0-1.8";
        bridge =
            HttpBridge::create(fixtures::test_page_assets(), constants, &recording_handler, kPort)
                .value();
    }

    static http::Request request(std::string method, std::string target, std::string body = {},
                                 std::vector<http::Header> extra = {}) {
        http::Request r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.headers.push_back({"Host", "127.0.0.1:" + std::to_string(kPort)});
        for (auto& h : extra) r.headers.push_back(std::move(h));
        r.body = std::move(body);
        r.content_length = r.body.size();
        return r;
    }

    Response ipc(const std::string& body, std::vector<http::Header> extra = {}) {
        extra.push_back({"Content-Type", "application/json"});
        return bridge->handle(request("POST", "/ipc", body, std::move(extra)));
    }

    static std::string header(const Response& r, std::string_view name) {
        for (const auto& h : r.headers) {
            if (h.name == name) return h.value;
        }
        return {};
    }

    static constexpr std::uint16_t kPort = 48123;
    std::unique_ptr<HttpBridge> bridge;
};

TEST_F(Bridge, HtmlDocumentsCarryTheScriptOnceAndOtherFilesGoOutAsStored) {
    for (const char* target : {"/", "/index.html", "/no/such/route", "/about.html", "/nested/"}) {
        const Response r = bridge->handle(request("GET", target));
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8") << target;
        std::size_t count = 0;
        for (std::size_t at = r.body.find("/__bridge.js"); at != std::string::npos;
             at = r.body.find("/__bridge.js", at + 1)) {
            ++count;
        }
        EXPECT_EQ(count, 1u) << target;
    }
    const Response css = bridge->handle(request("GET", "/style.css?v=1"));
    EXPECT_EQ(header(css, "Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(css.body.find("__bridge"), std::string::npos);
    EXPECT_TRUE(css.body.starts_with("body {"));
    const Response module = bridge->handle(request("GET", "/lib/alpha.js"));
    EXPECT_EQ(header(module, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(module.body.find("__bridge"), std::string::npos);
    const Response png = bridge->handle(request("GET", "/favicon%2Epng"));
    EXPECT_EQ(header(png, "Content-Type"), "image/png");
    EXPECT_TRUE(png.body.starts_with("\x89PNG"));

    const Response script = bridge->handle(request("GET", "/__bridge.js"));
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(header(script, "Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_NE(script.body.find("messageHandlers"), std::string::npos);
    EXPECT_EQ(bridge->handle(request("GET", "/__bridge/nothing")).status, 404);
}

TEST_F(Bridge, CallsResolveWithTheReplyTextAndRejectWithTheExactText) {
    struct Case {
        const char* body;
        int status;
        const char* answer;
    };
    const Case cases[] = {
        {R"({"cmd":"plugin:app|version"})", 200, R"({"reply":"\"0.10.0-1.8\""})"},
        {R"({"cmd":"echo","args":{"b":[1,null],"a":"x"}})", 200,
         R"({"reply":"{\"a\":\"x\",\"b\":[1,null]}"})"},
        {R"({"cmd":"fails"})", 200, R"({"error":"server error 500: boom \"quoted\""})"},
        {R"({"cmd":"drops"})", 200, R"({"error":"reply dropped"})"},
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
    EXPECT_EQ(g_invoked, (std::vector<std::string>{"echo", "fails", "drops", "nope"}));
}

TEST_F(Bridge, WindowSizesAreRecordedInOrder) {
    EXPECT_EQ(bridge->handle(request("GET", "/__bridge/calls")).body, "[]");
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
    const Response calls = bridge->handle(request("GET", "/__bridge/calls"));
    EXPECT_EQ(
        calls.body,
        R"([{"cmd":"plugin:window|set_size","label":"main","value":{"Logical":{"height":800,"width":1180}}},)"
        R"({"cmd":"plugin:window|set_size","label":"main","value":{"Logical":{"height":340,"width":520.5}}}])");
}

TEST_F(Bridge, RequestsNotAddressedToItOrFromAnotherOriginRunNothing) {
    const std::string port = std::to_string(kPort);
    const std::string call = R"({"cmd":"echo","args":{}})";
    struct Case {
        std::vector<http::Header> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "localhost:" + port}}, 403},
        {{{"Host", "127.0.0.1:" + std::to_string(kPort + 1)}}, 403},
        {{{"Origin", "https://evil.example"}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "http://localhost:" + port}}, 403},
    };
    for (const Case& c : cases) {
        http::Request r = request("POST", "/ipc", call, c.headers);
        r.headers.push_back({"Content-Type", "application/json"});
        if (c.headers.front().name == "Host") r.headers.erase(r.headers.begin());  // replaced
        const auto early = bridge->refuse_early(r);
        ASSERT_TRUE(early.has_value()) << c.headers.front().value;
        EXPECT_EQ(early->status, c.status);
        EXPECT_EQ(bridge->handle(r).status, c.status);
        http::Request page = request("GET", "/", "", c.headers);
        if (c.headers.front().name == "Host") page.headers.erase(page.headers.begin());
        EXPECT_EQ(bridge->handle(page).status, c.status);
    }
    // The page's own origin passes; a method or type the path does not take does not.
    EXPECT_EQ(ipc(call, {{"Origin", "http://127.0.0.1:" + port}}).status, 200);
    EXPECT_EQ(bridge->handle(request("GET", "/ipc")).status, 405);
    EXPECT_EQ(header(bridge->handle(request("GET", "/ipc")), "Allow"), "POST");
    EXPECT_EQ(bridge->handle(request("POST", "/", call)).status, 405);
    EXPECT_EQ(bridge->handle(request("DELETE", "/index.html")).status, 405);
    EXPECT_EQ(
        bridge->handle(request("POST", "/ipc", call, {{"Content-Type", "text/plain"}})).status,
        415);
    EXPECT_EQ(bridge->handle(request("POST", "/ipc", call)).status, 415);
    EXPECT_EQ(ipc(call, {{"Content-Type", "Application/JSON; charset=utf-8"}}).status, 200);
    EXPECT_EQ(g_invoked, (std::vector<std::string>{"echo", "echo"}));
}

}  // namespace
}  // namespace vorn::shell
