// The HTTP agent: what goes on the wire, redirects, time limits, transport error texts and the
// connection pool.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "allocation_watch.hpp"
#include "fake_server.hpp"
#include "http/agent.hpp"
#include "http/pool.hpp"
#include "sockets.hpp"
#include "vorn/client/curl.hpp"
#include "vorn/client/descriptor_limit.hpp"
#include "vorn/client/tls.hpp"

using vorn::base::Result;

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::RecordedRequest;
using test::Reply;

HttpRequest get(const std::string& url) {
    HttpRequest r;
    r.url = url;
    return r;
}

HttpRequest with_bearer(HttpRequest r, const std::string& token) {
    r.headers.push_back({"Authorization", "Bearer " + token});
    return r;
}

HttpRequest post_json(const std::string& url, std::string body) {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

// Short limits, so that the tests of the limits do not wait long.
AgentLimits short_limits() {
    AgentLimits limits;
    limits.connect = 500ms;
    limits.idle = 500ms;
    return limits;
}

// Descriptors open in this process (the directory's own one included).
std::size_t open_descriptors() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return n;
}

TEST(HttpAgentWire, RequestHeadersAndBody) {
    FakeServer server;
    auto agent = HttpAgent::plain();

    ASSERT_TRUE(agent->send(get(server.url() + "/a")).ok());
    ASSERT_TRUE(agent->send(post_json(server.url() + "/b", R"({"k":1})")).ok());
    HttpRequest bare_post = get(server.url() + "/c");
    bare_post.method = "POST";
    ASSERT_TRUE(agent->send(bare_post).ok());
    HttpRequest del = get(server.url() + "/d");
    del.method = "DELETE";
    ASSERT_TRUE(agent->send(del).ok());
    HttpRequest patch = post_json(server.url() + "/e", "{}");
    patch.method = "PATCH";
    ASSERT_TRUE(agent->send(patch).ok());

    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 5u);
    for (const auto& r : reqs) {
        SCOPED_TRACE(r.method + " " + r.target);
        EXPECT_EQ(r.version, "HTTP/1.1");
        EXPECT_EQ(r.header("accept"), "*/*");
        EXPECT_EQ(r.header("accept-encoding"), "gzip");
        EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
        ASSERT_TRUE(r.header("user-agent"));
        EXPECT_NE(r.header("user-agent")->find("libcurl/"), std::string::npos);
        EXPECT_FALSE(r.header("expect"));
        EXPECT_FALSE(r.header("authorization"));
        EXPECT_FALSE(r.header("transfer-encoding"));
    }
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_FALSE(reqs[0].header("content-type"));
    EXPECT_FALSE(reqs[0].header("content-length"));

    EXPECT_EQ(reqs[1].method, "POST");
    EXPECT_EQ(reqs[1].header("content-type"), "application/json");
    EXPECT_EQ(reqs[1].header("content-length"), "7");
    EXPECT_EQ(reqs[1].body, R"({"k":1})");

    EXPECT_EQ(reqs[2].method, "POST");
    EXPECT_FALSE(reqs[2].header("content-type"));
    EXPECT_EQ(reqs[2].body, "");

    EXPECT_EQ(reqs[3].method, "DELETE");
    EXPECT_FALSE(reqs[3].header("content-type"));
    EXPECT_EQ(reqs[3].body, "");

    EXPECT_EQ(reqs[4].method, "PATCH");
    EXPECT_EQ(reqs[4].header("content-type"), "application/json");
    EXPECT_EQ(reqs[4].body, "{}");
}

TEST(HttpAgentWire, GzipBodiesAreDecoded) {
    FakeServer server;
    server.route("GET", "/gz", [](const RecordedRequest&) {
        Reply r = Reply::json(200, R"({"hello":"world"})");
        r.gzip = true;
        return r;
    });
    auto response = HttpAgent::plain()->send(get(server.url() + "/gz"));
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->body, R"({"hello":"world"})");
    EXPECT_FALSE(response->body_failure);
}

// Bodies of every size arrive whole, whether the answer says its length, says a smaller one, or
// says none (a body past the first piece grows in pieces that are joined once at the end).
TEST(HttpAgentWire, LargeBodiesArriveWhole) {
    std::string big(5 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < big.size(); at += 70000) {
        const std::string piece = big.substr(at, 70000);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        chunked += size + piece + "\r\n";
    }
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"with its length", Reply::text(200, big)},
        {"gzip-encoded",
         [&] {
             Reply r = Reply::text(200, big);
             r.gzip = true;
             return r;
         }()},
        {"chunked, without a length", Reply::raw_bytes(chunked)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.route("GET", "/big", c.reply);
        auto response = HttpAgent::plain()->send(get(server.url() + "/big"));
        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_FALSE(response->body_failure);
        EXPECT_EQ(response->body.size(), big.size());
        EXPECT_TRUE(response->body == big);
    }
}

TEST(HttpAgentWire, EveryStatusIsAnAnswer) {
    FakeServer server;
    server.route("GET", "/teapot", Reply::json(418, R"({"error":"short and stout"})"));
    server.route("GET", "/nothing", Reply::empty(204));
    auto agent = HttpAgent::plain();
    auto teapot = agent->send(get(server.url() + "/teapot"));
    ASSERT_TRUE(teapot.ok());
    EXPECT_EQ(teapot->status, 418);
    EXPECT_EQ(teapot->body, R"({"error":"short and stout"})");
    auto nothing = agent->send(get(server.url() + "/nothing"));
    ASSERT_TRUE(nothing.ok());
    EXPECT_EQ(nothing->status, 204);
    EXPECT_EQ(nothing->body, "");
}

TEST(HttpAgentWire, ProxyEnvironmentIsIgnored) {
    FakeServer server;
    FakeServer tls_server(test::CertificateSet::get().current);
    FakeServer proxy;
    const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                           "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
    for (const char* name : names) ::setenv(name, proxy.url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    auto response = HttpAgent::plain()->send(get(server.url() + "/direct"));
    auto captured = capture_certificate(tls_server.url());
    for (const char* name : names) ::unsetenv(name);
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_TRUE(captured.ok());
    EXPECT_EQ(tls_server.request_count(), 1u);
    EXPECT_EQ(proxy.connection_count(), 0u);
}

TEST(HttpAgentLimits, Defaults) {
    AgentLimits limits;
    EXPECT_EQ(limits.connect, 30s);
    EXPECT_EQ(limits.idle, 300s);
    EXPECT_EQ(limits.max_body, std::size_t{256} << 20);
    EXPECT_EQ(limits.keep_alive, 60s);
    EXPECT_EQ(HttpAgent::plain()->limits().connect, 30s);
}

// ---------------------------------------------------------------------------------------------
// Redirects

struct RedirectCase {
    const char* name;
    const char* method;
    bool body;
    int status;
    bool followed;
    const char* method_after;  // when followed
};

TEST(HttpAgentRedirects, StatusAndMethodRules) {
    const RedirectCase cases[] = {
        {"302 on POST", "POST", true, 302, true, "GET"},
        {"301 on POST", "POST", true, 301, true, "GET"},
        {"303 on PUT", "PUT", true, 303, true, "GET"},
        {"301 on DELETE", "DELETE", false, 301, true, "GET"},
        {"302 on GET", "GET", false, 302, true, "GET"},
        {"303 on HEAD", "HEAD", false, 303, true, "HEAD"},
        {"307 on GET", "GET", false, 307, true, "GET"},
        {"308 on GET", "GET", false, 308, true, "GET"},
        {"307 on OPTIONS", "OPTIONS", false, 307, true, "OPTIONS"},
        {"307 on POST", "POST", true, 307, false, nullptr},
        {"308 on PATCH", "PATCH", true, 308, false, nullptr},
        {"307 on DELETE", "DELETE", false, 307, false, nullptr},
        {"300", "GET", false, 300, false, nullptr},
        {"304", "GET", false, 304, false, nullptr},
        {"305", "GET", false, 305, false, nullptr},
        {"306", "GET", false, 306, false, nullptr},
        {"309", "GET", false, 309, false, nullptr},
        {"398", "GET", false, 398, false, nullptr},
        {"399", "GET", false, 399, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.fallback([&](const RecordedRequest& r) {
            if (r.path() == "/start") return Reply::redirect(c.status, "/target");
            return Reply::json(200, R"({"at":"target"})");
        });
        HttpRequest request;
        request.method = c.method;
        request.url = server.url() + "/start";
        request.headers.push_back({"Authorization", "Bearer secret"});
        if (c.body) {
            request.headers.push_back({"Content-Type", "application/json"});
            request.body = R"({"a":1})";
        }
        auto response = HttpAgent::plain()->send(request);
        ASSERT_TRUE(response.ok()) << response.error().text;
        auto reqs = server.requests();
        if (!c.followed) {
            EXPECT_EQ(response->status, c.status);
            EXPECT_EQ(reqs.size(), 1u);
            continue;
        }
        EXPECT_EQ(response->status, 200);
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].method, c.method_after);
        EXPECT_EQ(reqs[1].target, "/target");
        EXPECT_FALSE(reqs[1].header("authorization"));
        EXPECT_FALSE(reqs[1].header("content-type"));
        EXPECT_EQ(reqs[1].body, "");
        EXPECT_EQ(reqs[0].header("authorization"), "Bearer secret");
        EXPECT_EQ(response->url, server.url() + "/target");
    }
}

TEST(HttpAgentRedirects, LocationWithoutRedirectIsTheAnswer) {
    FakeServer server;
    server.route("GET", "/start", Reply::empty(302));  // no Location
    auto response = HttpAgent::plain()->send(get(server.url() + "/start"));
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(server.request_count(), 1u);
}

// Only the head decides: fields that come after a chunked body, in its trailer, are not head
// fields, so a Location there redirects nothing and is not the answer's.
TEST(HttpAgentRedirects, TrailerFieldsAreNotTheHeads) {
    FakeServer server;
    server.route("GET", "/elsewhere", Reply::json(200, R"({"at":"elsewhere"})"));
    server.route("GET", "/start",
                 Reply::raw_bytes("HTTP/1.1 302 Found\r\nTransfer-Encoding: chunked\r\n"
                                  "Trailer: Location\r\n\r\n"
                                  "2\r\n{}\r\n0\r\nLocation: /elsewhere\r\nX-Late: 1\r\n\r\n"));
    auto response = HttpAgent::plain()->send(get(server.url() + "/start"));
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->body, "{}");
    EXPECT_FALSE(response->header("location"));
    EXPECT_FALSE(response->header("x-late"));
    EXPECT_EQ(server.request_count(), 1u);
}

// A request that follows no redirect takes the redirect itself for its answer.
TEST(HttpAgentRedirects, ARequestThatFollowsNone) {
    FakeServer server;
    server.route("GET", "/start", Reply::redirect(302, "/target"));
    HttpRequest request = get(server.url() + "/start");
    request.follow_redirects = false;
    auto response = HttpAgent::plain()->send(request);
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 302);
    EXPECT_EQ(response->header("location"), "/target");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpAgentRedirects, LocationsAreResolvedAgainstTheCurrentUrl) {
    FakeServer server;
    FakeServer other;
    std::string other_url = other.url();
    server.route("GET", "/a/b/start", Reply::redirect(302, "../c?x=1"));
    server.route("GET", "/a/c", Reply::redirect(302, "/d e"));
    server.route("GET", "/d%20e", Reply::redirect(302, other_url + "/elsewhere"));
    other.route("GET", "/elsewhere", Reply::json(200, "{}"));
    auto response =
        HttpAgent::plain()->send(with_bearer(get(server.url() + "/a/b/start"), "secret"));
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[1].target, "/a/c?x=1");
    EXPECT_EQ(reqs[2].target, "/d%20e");
    ASSERT_EQ(other.request_count(), 1u);
    EXPECT_FALSE(other.requests()[0].header("authorization"));
}

// A Location that is empty, or only a fragment, names the current URL: the same target is
// asked for again.
TEST(HttpAgentRedirects, EmptyLocationIsTheCurrentUrl) {
    for (const char* location : {"", "#part"}) {
        SCOPED_TRACE(location);
        FakeServer server;
        std::atomic<int> calls{0};
        server.fallback([&](const RecordedRequest&) {
            if (++calls == 1) return Reply::redirect(302, location);
            return Reply::json(200, "{}");
        });
        auto response = HttpAgent::plain()->send(get(server.url() + "/a/b?x=1"));
        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_EQ(response->status, 200);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].target, "/a/b?x=1");
    }
}

TEST(HttpAgentRedirects, FourAreFollowedAFifthFails) {
    for (int hops : {4, 5}) {
        SCOPED_TRACE(hops);
        FakeServer server;
        server.fallback([hops](const RecordedRequest& r) {
            int n = std::stoi(r.path().substr(1));
            if (n < hops) return Reply::redirect(302, "/" + std::to_string(n + 1));
            return Reply::json(200, R"({"done":true})");
        });
        auto response = HttpAgent::plain()->send(get(server.url() + "/0"));
        if (hops == 4) {
            ASSERT_TRUE(response.ok()) << response.error().text;
            EXPECT_EQ(response->body, R"({"done":true})");
            EXPECT_EQ(server.request_count(), 5u);
        } else {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(transport_kind_text(response.error().kind), "Too Many Redirects");
            EXPECT_EQ(response.error().text,
                      server.url() + "/0: Too Many Redirects: reached max redirects (5)");
            EXPECT_EQ(server.request_count(), 5u);
        }
    }
}

TEST(HttpAgentRedirects, AfterFourAnyRedirectStatusFails) {
    FakeServer server;
    server.fallback([](const RecordedRequest& r) {
        int n = std::stoi(r.path().substr(1));
        if (n < 4) return Reply::redirect(301, "/" + std::to_string(n + 1));
        return Reply::empty(304);
    });
    auto response = HttpAgent::plain()->send(get(server.url() + "/0"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(transport_kind_text(response.error().kind), "Too Many Redirects");
}

TEST(HttpAgentRedirects, BadLocations) {
    struct Case {
        const char* location;
        const char* kind;
    } cases[] = {
        {"http://[::1", "Bad URL"},
        {"ftp://127.0.0.1/file", "Unknown Scheme"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        FakeServer server;
        server.route("GET", "/start", Reply::redirect(302, c.location));
        auto response = HttpAgent::plain()->send(get(server.url() + "/start"));
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(transport_kind_text(response.error().kind), c.kind);
        EXPECT_EQ(response.error().text.rfind(server.url() + "/start: " + c.kind, 0), 0u)
            << response.error().text;
    }
}

// ---------------------------------------------------------------------------------------------
// Failures before anything is sent

TEST(HttpAgentErrors, HeaderValuesAreCheckedBeforeSending) {
    const char* tokens[] = {"line\nbreak", "carriage\rreturn", "caf\xc3\xa9",
                            "del\x7f",     "nul\x01",          "crlf\r\nX-Injected: yes"};
    for (const char* token : tokens) {
        SCOPED_TRACE(token);
        FakeServer server;
        auto response = HttpAgent::plain()->send(with_bearer(get(server.url() + "/x"), token));
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(transport_kind_text(response.error().kind), "Bad Header");
        EXPECT_EQ(response.error().text.rfind("Bad Header", 0), 0u) << response.error().text;
        EXPECT_NE(response.error().text.find("Authorization"), std::string::npos);
        EXPECT_EQ(response.error().text.find(token), std::string::npos);
        server.stop();
        EXPECT_EQ(server.connection_count(), 0u);
    }
    FakeServer server;
    auto tab = HttpAgent::plain()->send(with_bearer(get(server.url() + "/x"), "a\tb ~"));
    ASSERT_TRUE(tab.ok()) << tab.error().text;
    EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer a\tb ~");
}

TEST(HttpAgentErrors, UrlsThatDoNotParse) {
    struct Case {
        std::string url;
        const char* kind;
        bool prefixed;  // the text starts with the URL
    } cases[] = {
        {"", "Bad URL", false},
        {"/admin/users", "Bad URL", false},
        {"http://[::1/admin/users", "Bad URL", false},
        {"http://localhost:tp:/admin/users", "Bad URL", false},
        {"ftp://127.0.0.1/admin/users", "Unknown Scheme", true},
        {"file:///etc/passwd", "Unknown Scheme", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto response = HttpAgent::plain()->send(get(c.url));
        ASSERT_FALSE(response.ok());
        EXPECT_EQ(transport_kind_text(response.error().kind), c.kind);
        if (c.prefixed) {
            EXPECT_EQ(response.error().text.rfind(c.url + ": " + c.kind + ": ", 0), 0u)
                << response.error().text;
        } else {
            EXPECT_EQ(response.error().text.rfind(std::string(c.kind) + ": ", 0), 0u)
                << response.error().text;
        }
    }
}

TEST(HttpAgentErrors, NothingListening) {
    std::string url = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/admin/users";
    auto response = HttpAgent::plain()->send(get(url));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(transport_kind_text(response.error().kind), "Connection Failed");
    EXPECT_EQ(response.error().text.rfind(url + ": Connection Failed: ", 0), 0u)
        << response.error().text;
    EXPECT_NE(response.error().text.find("Connection refused"), std::string::npos)
        << response.error().text;
}

TEST(HttpAgentErrors, NameThatDoesNotResolve) {
    auto response = HttpAgent::plain()->send(get("http://no-such-host.invalid/x"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(transport_kind_text(response.error().kind), "Dns Failed");
    EXPECT_EQ(response.error().text.rfind("http://no-such-host.invalid/x: Dns Failed", 0), 0u)
        << response.error().text;
}

TEST(HttpAgentErrors, ConnectLimit) {
    test::StalledListener listener;
    std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    auto started = std::chrono::steady_clock::now();
    auto response = HttpAgent(SystemRoots{}, short_limits()).send(get(url));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(transport_kind_text(response.error().kind), "Connection Failed")
        << response.error().text;
    EXPECT_NE(response.error().text.find("connect timed out after 500 ms"), std::string::npos)
        << response.error().text;
    EXPECT_LT(took, 20s);
}

// ---------------------------------------------------------------------------------------------
// Answers that go wrong

// Out of file descriptors: the error says so, the idle connections of every agent are closed,
// and once descriptors are free again requests work. Run in a child process whose descriptor
// limit is lowered and then used up.
TEST(HttpAgentErrors, TooManyOpenFiles) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto outcome = [] {
        FakeServer server;
        auto idle = HttpAgent::plain();
        if (!idle->send(get(server.url() + "/warm")).ok() || idle->idle_handles() != 1) {
            std::_Exit(3);
        }
        auto agent = HttpAgent::plain();
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, open_descriptors() + 64);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
        if (errno != EMFILE) std::_Exit(5);
        auto refused = agent->send(get(server.url() + "/x"));
        if (refused.ok()) std::_Exit(6);
        std::fprintf(stderr, "%s\n", refused.error().text.c_str());
        if (HttpAgent::idle_handles_in_process() != 0) std::_Exit(7);
        for (int fd : filler) ::close(fd);
        auto response = agent->send(get(server.url() + "/x"));
        if (!response.ok()) std::_Exit(8);
        std::_Exit(0);
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0),
                "^http://127\\.0\\.0\\.1:[0-9]+/x: Connection Failed: too many open files\n$");
}

TEST(HttpAgentErrors, BrokenAnswers) {
    struct Case {
        const char* name;
        Reply reply;
        const char* kind;
    } cases[] = {
        {"closed without answer", Reply::close_without_answer(), "Network Error"},
        {"not HTTP", Reply::raw_bytes("SSH-2.0-OpenSSH\r\n\r\n"), "Bad Status"},
        {"malformed status line", Reply::raw_bytes("HTTP/1.1 abc OK\r\n\r\n"), "Bad Status"},
        {"malformed header", Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: nine\r\n\r\n{}"),
         "Bad Header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.route("GET", "/x", c.reply);
        auto response = HttpAgent::plain()->send(get(server.url() + "/x"));
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_EQ(transport_kind_text(response.error().kind), c.kind) << response.error().text;
        EXPECT_EQ(response.error().text.rfind(server.url() + "/x: " + c.kind, 0), 0u)
            << response.error().text;
    }
}

TEST(HttpAgentErrors, BodyCutShort) {
    FakeServer server;
    server.route("GET", "/x", [](const RecordedRequest&) {
        Reply r = Reply::json(200, R"({"a":)");
        r.content_length = 100;
        return r;
    });
    auto response = HttpAgent::plain()->send(get(server.url() + "/x"));
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    ASSERT_TRUE(response->body_failure);
    EXPECT_FALSE(response->body_failure->timed_out);
    EXPECT_FALSE(response->body_failure->text.empty());
}

// An answer too large to hold in memory ends as a body that could not be read, not as an
// exception thrown through the HTTP library (the body limit is lifted here, so that memory runs
// out first). Run in a child process with a small address space (which the address sanitizer's
// own reservations do not fit in).
TEST(HttpAgentErrors, AnswerTooLargeToHold) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs a limited address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto outcome = [] {
        FakeServer server;
        Reply bomb = Reply::json(200, test::gzip_zeros_without_end(std::size_t{1} << 30));
        bomb.headers.push_back({"Content-Encoding", "gzip"});
        server.route("GET", "/x", bomb);
        AgentLimits unbounded;
        unbounded.max_body = SIZE_MAX;
        auto agent = HttpAgent::plain(unbounded);
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        long pages = 0;
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        limit.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{512} << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        try {
            auto response = agent->send(get(server.url() + "/x"));
            if (!response.ok() || !response->body_failure) std::_Exit(4);
            std::fprintf(stderr, "%s\n", response->body_failure->text.c_str());
            std::_Exit(0);
        } catch (...) {
            std::_Exit(5);
        }
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0),
                "out of memory while reading the response");
#endif
}

// ---------------------------------------------------------------------------------------------
// The limit on a reply body, counted after decoding

constexpr std::size_t kSmallBodyLimit = std::size_t{1} << 20;

AgentLimits small_body_limit() {
    AgentLimits limits;
    limits.max_body = kSmallBodyLimit;
    return limits;
}

// One chunk of a chunked body: its size line, its bytes and the line end after them.
std::string chunk(std::size_t size, char fill) {
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", size);
    return line + std::string(size, fill) + "\r\n";
}

Reply gzip_bomb(std::size_t inflated) {
    Reply bomb = Reply::json(200, test::gzip_zeros_without_end(inflated));
    bomb.headers.push_back({"Content-Encoding", "gzip"});
    return bomb;
}

// Bodies that would not end, or would end far past the limit: each request fails as soon as
// the limit is passed (or as soon as the head says it will be), with the limit in its text.
TEST(HttpAgentBodyLimit, HostileBodiesStopAtTheLimit) {
    const std::string endless_piece = chunk(16384, 'a');
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"gzip bomb", gzip_bomb(std::size_t{64} << 20)},
        {"endless chunked body",
         Reply::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", endless_piece)},
        {"endless body until close",
         Reply::endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(16384, 'a'))},
        {"endless gzip body",
         Reply::endless("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                            test::gzip_zeros_without_end(1),
                        test::gzip_zeros_without_end(std::size_t{1} << 20).substr(10))},
        {"large plain body", Reply::text(200, std::string(2 * kSmallBodyLimit, 'x'))},
        {"one byte too many", Reply::text(200, std::string(kSmallBodyLimit + 1, 'x'))},
        {"huge Content-Length",
         Reply::endless("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n",
                        std::string(16384, 'a'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.route("GET", "/x", c.reply);
        HttpAgent agent(SystemRoots{}, small_body_limit());
        auto started = std::chrono::steady_clock::now();
        auto response = agent.send(get(server.url() + "/x"));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        ASSERT_FALSE(response.ok()) << "status " << response->status;
        EXPECT_EQ(response.error().kind, TransportKind::NetworkError);
        EXPECT_EQ(
            response.error().text,
            server.url() + "/x: Network Error: the reply's body is larger than the limit of 1 MiB");
        // The transfer has stopped: the connection of a body left unread is closed.
        EXPECT_TRUE(server.wait_for_open_connections(0, 10s));
    }
}

// A body as large as the limit still arrives whole, however it is sent.
TEST(HttpAgentBodyLimit, ABodyAsLargeAsTheLimitArrives) {
    const std::string whole(kSmallBodyLimit, 'y');
    std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < whole.size(); at += 10000) {
        chunked += chunk(std::min<std::size_t>(10000, whole.size() - at), 'y');
    }
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        Reply reply;
    } cases[] = {
        {"with its length", Reply::text(200, whole)},
        {"gzip-encoded",
         [&] {
             Reply r = Reply::text(200, whole);
             r.gzip = true;
             return r;
         }()},
        {"chunked", Reply::raw_bytes(chunked)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        server.route("GET", "/x", c.reply);
        auto response = HttpAgent(SystemRoots{}, small_body_limit()).send(get(server.url() + "/x"));
        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_FALSE(response->body_failure);
        EXPECT_TRUE(response->body == whole) << response->body.size();
    }
}

// With the limit every agent has, a hostile body costs about the limit's worth of memory and
// no more. Measured in a child process, whose peak resident size is reset before the request.
TEST(HttpAgentBodyLimit, PeakMemoryUnderHostileBodiesStaysBounded) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep freed memory aside, and shadow what is used";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::function<Reply()> reply;
    } cases[] = {
        {"gzip bomb", [] { return gzip_bomb(std::size_t{512} << 20); }},
        {"endless chunked body",
         [] {
             return Reply::endless("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                                   chunk(65536, 'a'));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = [&] {
            FakeServer server;
            server.route("GET", "/x", c.reply());
            auto agent = HttpAgent::plain();
            // Writing 5 resets the peak resident size to the present one.
            std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
            if (clear == nullptr || std::fputs("5", clear) < 0) std::_Exit(3);
            std::fclose(clear);
            auto response = agent->send(get(server.url() + "/x"));
            long peak_kib = -1;
            std::FILE* status = std::fopen("/proc/self/status", "r");
            char line[256];
            while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
                std::sscanf(line, "VmHWM: %ld kB", &peak_kib);
            }
            if (status != nullptr) std::fclose(status);
            std::fprintf(stderr, "peak %ld MiB\n", peak_kib / 1024);
            if (response.ok() || response.error().text.find("larger than the limit of 256 MiB") ==
                                     std::string::npos) {
                std::_Exit(4);
            }
            std::_Exit(peak_kib > 0 && peak_kib < 1024 * 1024 ? 0 : 5);
        };
        EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "peak [0-9]+ MiB");
    }
#endif
}

// The body of an error status past the limit is not read either; the status still counts, and
// the body that could not be read is reported with it.
TEST(HttpAgentBodyLimit, AnErrorBodyPastTheLimit) {
    FakeServer server;
    server.route("GET", "/x", Reply::text(500, std::string(2 * kSmallBodyLimit, 'x')));
    server.route("GET", "/bomb", [](const RecordedRequest&) {
        Reply bomb = gzip_bomb(std::size_t{8} << 20);
        bomb.status = 502;
        return bomb;
    });
    HttpAgent agent(SystemRoots{}, small_body_limit());
    for (const char* path : {"/x", "/bomb"}) {
        SCOPED_TRACE(path);
        auto response = agent.send(get(server.url() + path));
        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_GE(response->status, 500);
        EXPECT_EQ(response->body, "");
        ASSERT_TRUE(response->body_failure);
        EXPECT_EQ(response->body_failure->text,
                  "the reply's body is larger than the limit of 1 MiB");
    }
}

TEST(HttpAgentLimits, SilentServerAfterTheRequest) {
    FakeServer server;
    server.route("GET", "/x", Reply::silent());
    auto response = HttpAgent(SystemRoots{}, short_limits()).send(get(server.url() + "/x"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().text,
              server.url() + "/x: Network Error: timed out: nothing received for 500 ms");
}

// A request that waits on a silent server holds its connection and its own multi handle's two
// wake-up descriptors (and the fake server one for its end of each connection), nothing that
// grows with the requests before it; once they end, nothing of them stays.
TEST(HttpAgentLimits, HungRequestsHoldOnlyTheirConnections) {
    constexpr std::size_t kHung = 24;
    constexpr std::size_t kPerRequest = 4;
    FakeServer server;
    server.route("GET", "/x", Reply::silent());
    auto agent = HttpAgent::plain();
    const std::size_t before = open_descriptors();
    std::atomic<std::size_t> failed{0};
    std::vector<std::thread> hung;
    for (std::size_t i = 0; i < kHung; ++i) {
        hung.emplace_back([&] { failed += !agent->send(get(server.url() + "/x")).ok(); });
    }
    EXPECT_TRUE(server.wait_for_requests(kHung, 30s));
    const std::size_t after = open_descriptors();
    EXPECT_LE(after, before + kPerRequest * kHung + 8)
        << before << " before, " << after << " after";
    server.stop();
    for (auto& t : hung) t.join();
    EXPECT_EQ(failed, kHung);
    EXPECT_EQ(agent->idle_handles(), 0u);
    EXPECT_LE(open_descriptors(), before + 8);
}

TEST(HttpAgentLimits, SilentServerDuringTheTlsHandshake) {
    FakeServer server(test::CertificateSet::get().current);
    server.set_connection_start(test::ConnectionStart::SilentAfterAccept);
    auto slot = std::make_shared<CertificateSlot>();
    auto response = HttpAgent(Capture{slot}, short_limits()).send(get(server.url() + "/x"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().text,
              server.url() +
                  "/x: Connection Failed: tls connection init failed: timed out: nothing "
                  "received for 500 ms");
}

TEST(HttpAgentLimits, UnreadBodiesDoNotHoldTheAnswer) {
    FakeServer server;
    server.route("GET", "/x", Reply::headers_then_silent(200, 1000));
    HttpRequest unread = get(server.url() + "/x");
    unread.read_body = false;
    AgentLimits patient;  // the default idle limit: only an unread body returns in time
    auto response = HttpAgent(SystemRoots{}, patient).send(unread);
    ASSERT_TRUE(response.ok()) << response.error().text;
    EXPECT_EQ(response->status, 200);
    EXPECT_FALSE(response->body_failure);

    auto read = HttpAgent(SystemRoots{}, short_limits()).send(get(server.url() + "/x"));
    ASSERT_TRUE(read.ok()) << read.error().text;
    ASSERT_TRUE(read->body_failure);
    EXPECT_TRUE(read->body_failure->timed_out);
    EXPECT_EQ(read->body_failure->text, "timed out: nothing received for 500 ms");
}

TEST(HttpAgentLimits, ErrorBodiesAreReadEvenWhenSuccessIsNot) {
    FakeServer server;
    server.route("GET", "/x", Reply::json(403, R"({"error":"no"})"));
    HttpRequest unread = get(server.url() + "/x");
    unread.read_body = false;
    auto response = HttpAgent::plain()->send(unread);
    ASSERT_TRUE(response.ok());
    EXPECT_EQ(response->status, 403);
    EXPECT_EQ(response->body, R"({"error":"no"})");
}

TEST(HttpAgentLimits, WholeRequestLimit) {
    FakeServer server;
    server.route("GET", "/x", Reply::silent());
    HttpRequest request = get(server.url() + "/x");
    request.total_limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto response = HttpAgent::plain()->send(request);
    EXPECT_FALSE(response.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// The limit on the whole request bounds a connect that never completes as well, below the
// connect limit of 30 s.
TEST(HttpAgentLimits, WholeRequestLimitDuringTheConnect) {
    test::StalledListener listener;
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x";
    HttpRequest request = get(url);
    request.total_limit = 300ms;
    auto started = std::chrono::steady_clock::now();
    auto response = HttpAgent::plain()->send(request);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(transport_kind_text(response.error().kind), "Connection Failed")
        << response.error().text;
    EXPECT_NE(response.error().text.find("timed out after 300 ms"), std::string::npos)
        << response.error().text;
}

// ---------------------------------------------------------------------------------------------
// Requests side by side

// A healthy loopback server answers in a few milliseconds; a call held back by another
// request's work took a second or more.
constexpr auto kPromptAnswer = 500ms;

// The slowest of `calls` requests to `url` sent at once on `agent`, each on its own thread.
std::chrono::steady_clock::duration slowest_of(HttpAgent& agent, const std::string& url,
                                               std::size_t calls, std::size_t& failed) {
    std::vector<std::chrono::steady_clock::duration> took(calls);
    std::vector<std::thread> threads;
    std::atomic<std::size_t> failures{0};
    for (std::size_t i = 0; i < calls; ++i) {
        threads.emplace_back([&, i] {
            const auto started = std::chrono::steady_clock::now();
            failures += !agent.send(get(url)).ok();
            took[i] = std::chrono::steady_clock::now() - started;
        });
    }
    for (auto& t : threads) t.join();
    failed = failures;
    return *std::max_element(took.begin(), took.end());
}

// While large bodies are read and decoded from one server (more of them than the machine has
// processors), calls to another server answer within their usual time: no request's body work
// runs where it holds another request back.
TEST(HttpAgentSideBySide, AReplysBodyWorkHoldsNoCallToAnotherServer) {
    constexpr std::size_t kLarge = 8;
    const std::size_t limit = AgentLimits{}.max_body;
    struct Case {
        const char* name;
        Reply reply;
        bool arrives;  // whole, or failing at the limit
    } cases[] = {
        // About 1 MB that inflates past the limit: the transfer stops there.
        {"a gzip body past the limit", gzip_bomb(std::size_t{1} << 30), false},
        // About 0.3 MB that inflates to a list just under the limit.
        {"a gzip body under the limit",
         [&] {
             Reply r = Reply::json(200, test::gzip_repeated("[", "0,", limit / 2 - 16, "0]"));
             r.headers.push_back({"Content-Encoding", "gzip"});
             return r;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer large;
        large.route("GET", "/large", c.reply);
        FakeServer healthy;
        healthy.route("GET", "/n", Reply::json(200, "{}"));
        auto agent = HttpAgent::plain();

        std::atomic<std::size_t> done{0};
        std::atomic<std::size_t> arrived{0};
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < kLarge; ++i) {
            readers.emplace_back([&] {
                auto response = agent->send(get(large.url() + "/large"));
                arrived += response.ok() && response->body.size() == limit - 29;
                ++done;
            });
        }
        ASSERT_TRUE(large.wait_for_requests(kLarge, 30s));
        std::size_t overlapping = 0;
        auto slowest = std::chrono::steady_clock::duration::zero();
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (done < kLarge && overlapping < 400 && std::chrono::steady_clock::now() < until) {
            const auto started = std::chrono::steady_clock::now();
            auto response = agent->send(get(healthy.url() + "/n"));
            const auto took = std::chrono::steady_clock::now() - started;
            ASSERT_TRUE(response.ok()) << response.error().text;
            if (done < kLarge) slowest = std::max(slowest, took);
            ++overlapping;
        }
        for (auto& t : readers) t.join();
        EXPECT_GE(overlapping, 3u) << "the large bodies were read before the calls could overlap";
        EXPECT_LT(slowest, kPromptAnswer)
            << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
        EXPECT_EQ(arrived, c.arrives ? kLarge : 0u);
    }
}

// While descriptors run out, requests may fail or lack what curl makes for itself (a multi
// handle without its wake-up pair); nothing of that is kept: once descriptors are free again,
// calls answer promptly while as many others wait on a slow server as the machine could have
// shared handles. Run in a child process whose descriptor limit is lowered and then used up,
// all but a few.
TEST(HttpAgentSideBySide, AfterDescriptorsRanOutCallsAnswerPromptly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr std::size_t kAtOnce = 8;
    for (int spare : {0, 1, 2}) {
        SCOPED_TRACE(spare);
        auto outcome = [spare] {
            FakeServer server;
            server.route("GET", "/n", Reply::json(200, "{}"));
            server.route("GET", "/slow", Reply::json(200, "{}").with_delay(1500ms));
            auto agent = HttpAgent::plain();
            HttpAgent squeezed(SystemRoots{}, short_limits());
            // Calls answered before, as in a process that has run a while (and so that UBSan has
            // met the types it checks: its first check of a type needs a descriptor of its own).
            if (!agent->send(get(server.url() + "/n")).ok()) std::_Exit(3);
            if (!squeezed.send(get(server.url() + "/n")).ok()) std::_Exit(3);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, open_descriptors() + 64);
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(4);
            std::vector<int> filler;
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
                filler.push_back(fd);
            }
            if (errno != EMFILE) std::_Exit(5);
            for (int i = 0; i < spare && !filler.empty(); ++i) {
                ::close(filler.back());
                filler.pop_back();
            }
            // Answered or refused: both are fine while descriptors are short. (The server, in
            // this process too, may not get to accept a connection: short limits end those.)
            // One after another on this thread (a new thread's state is a type UBSan has not met).
            for (std::size_t i = 0; i < kAtOnce; ++i) (void)squeezed.send(get(server.url() + "/n"));
            for (int fd : filler) ::close(fd);
            std::size_t failed = 0;

            const std::size_t before = server.request_count();
            std::thread slow([&] {
                std::size_t slow_failed = 0;
                (void)slowest_of(*agent, server.url() + "/slow", kAtOnce, slow_failed);
            });
            if (!server.wait_for_requests(before + kAtOnce, 10s)) std::_Exit(6);
            const auto slowest = slowest_of(*agent, server.url() + "/n", kAtOnce, failed);
            slow.join();
            if (failed != 0) std::_Exit(7);
            if (slowest >= kPromptAnswer) {
                std::fprintf(
                    stderr, "%lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
                std::_Exit(8);
            }
            std::_Exit(0);
        };
        EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "");
    }
}

// At start-up the programs take every descriptor the system lets them have: the soft limit goes
// up to the hard one, and stays there when it already is.
TEST(HttpAgentSideBySide, TheDescriptorLimitIsRaisedToTheHardOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto outcome = [] {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t hard = limit.rlim_max;
        limit.rlim_cur = std::min<rlim_t>(hard, 256);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
        for (int twice = 0; twice < 2; ++twice) {
            raise_descriptor_limit();
            ::getrlimit(RLIMIT_NOFILE, &limit);
            if (limit.rlim_cur != hard || limit.rlim_max != hard) std::_Exit(4);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Connections

TEST(HttpAgentPool, SequentialRequestsShareOneConnection) {
    FakeServer server;
    auto agent = HttpAgent::plain();
    for (int i = 0; i < 20; ++i) {
        auto response = agent->send(get(server.url() + "/n"));
        ASSERT_TRUE(response.ok()) << response.error().text;
    }
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(agent->idle_handles(), 1u);
}

// Two servers on one host, told apart by their ports: once each has had a connection at the
// same time, each keeps its own, and a request goes out on the one to its server.
TEST(HttpAgentPool, EachOriginKeepsItsConnection) {
    std::atomic<int> waiting{0};
    auto both_in = [&](const RecordedRequest&) {
        ++waiting;
        for (int i = 0; i < 500 && waiting.load() < 2; ++i) std::this_thread::sleep_for(10ms);
        return Reply::json(200, "{}");
    };
    FakeServer first;
    FakeServer second;
    first.route("GET", "/slow", both_in);
    second.route("GET", "/slow", both_in);
    auto agent = HttpAgent::plain();
    std::thread other([&] { EXPECT_TRUE(agent->send(get(first.url() + "/slow")).ok()); });
    ASSERT_TRUE(agent->send(get(second.url() + "/slow")).ok());
    other.join();
    ASSERT_EQ(waiting.load(), 2);
    EXPECT_EQ(agent->idle_handles(), 2u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(agent->send(get(first.url() + "/n")).ok());
        ASSERT_TRUE(agent->send(get(second.url() + "/n")).ok());
    }
    EXPECT_EQ(first.connection_count(), 1u);
    EXPECT_EQ(second.connection_count(), 1u);
}

TEST(HttpAgentPool, AgentsShareNothing) {
    FakeServer server;
    auto one = HttpAgent::plain();
    auto two = HttpAgent::plain();
    ASSERT_TRUE(one->send(get(server.url() + "/n")).ok());
    ASSERT_TRUE(two->send(get(server.url() + "/n")).ok());
    ASSERT_TRUE(one->send(get(server.url() + "/n")).ok());
    EXPECT_EQ(server.connection_count(), 2u);
}

TEST(HttpAgentPool, ConcurrentRequestsUseTheirOwnConnections) {
    FakeServer server;
    std::atomic<int> waiting{0};
    server.route("GET", "/slow", [&](const RecordedRequest&) {
        // Both requests must be in before either is answered.
        ++waiting;
        for (int i = 0; i < 500 && waiting.load() < 2; ++i) std::this_thread::sleep_for(10ms);
        return Reply::json(200, "{}");
    });
    auto agent = HttpAgent::plain();
    std::vector<Result<HttpResponse, TransportError>> results;
    results.reserve(2);
    std::thread a([&] { results.push_back(agent->send(get(server.url() + "/slow"))); });
    auto b = agent->send(get(server.url() + "/slow"));
    a.join();
    ASSERT_TRUE(b.ok());
    ASSERT_TRUE(results.at(0).ok());
    EXPECT_EQ(waiting.load(), 2);
    EXPECT_EQ(server.connection_count(), 2u);
    // At most one idle connection per origin is kept.
    EXPECT_EQ(agent->idle_handles(), 1u);
}

// An idle connection is closed once it has been idle for the agent's time; before that, the
// next request takes it.
TEST(HttpAgentPool, IdleConnectionsCloseAfterTheirTime) {
    FakeServer server;
    AgentLimits limits;
    limits.keep_alive = 300ms;
    auto agent = std::make_shared<HttpAgent>(SystemRoots{}, limits);
    ASSERT_TRUE(agent->send(get(server.url() + "/a")).ok());
    ASSERT_TRUE(agent->send(get(server.url() + "/b")).ok());
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(agent->idle_handles(), 1u);
    // Nothing is sent meanwhile: the connection closes all the same.
    EXPECT_TRUE(server.wait_for_open_connections(0, 10s));
    EXPECT_EQ(agent->idle_handles(), 0u);
    ASSERT_TRUE(agent->send(get(server.url() + "/c")).ok());
    EXPECT_EQ(server.connection_count(), 2u);
}

// Agents that live on (as the client cache keeps them, one per server text) keep no more idle
// connections between them than the process's bound: the oldest goes when a new one would pass
// it. The one idle connection per origin of each agent stays.
TEST(HttpAgentPool, IdleConnectionsOfAllAgentsAreBounded) {
    const std::size_t bound = 6;
    const std::size_t before_bound = HttpAgent::set_idle_capacity(bound);
    FakeServer server;
    FakeServer other;
    const std::size_t before = open_descriptors();
    std::vector<std::shared_ptr<HttpAgent>> agents;
    for (int i = 0; i < 40; ++i) {
        agents.push_back(HttpAgent::plain());
        ASSERT_TRUE(agents.back()->send(get(server.url() + "/n")).ok());
        ASSERT_TRUE(agents.back()->send(get(other.url() + "/n")).ok());
        EXPECT_LE(HttpAgent::idle_handles_in_process(), bound);
    }
    EXPECT_EQ(HttpAgent::idle_handles_in_process(), bound);
    // The newest agents keep theirs: one to each server.
    EXPECT_EQ(agents.back()->idle_handles(), 2u);
    EXPECT_EQ(agents.front()->idle_handles(), 0u);
    ASSERT_TRUE(server.wait_for_open_connections(bound / 2, 10s));
    ASSERT_TRUE(other.wait_for_open_connections(bound / 2, 10s));
    // Each idle handle holds its connection alone (no multi handle stays with it), and the
    // servers the other ends.
    const std::size_t after = open_descriptors();
    EXPECT_LE(after, before + 2 * bound) << before << " before, " << after << " after";
    agents.clear();
    EXPECT_EQ(HttpAgent::idle_handles_in_process(), 0u);
    HttpAgent::set_idle_capacity(before_bound);
}

// In a test's child process: unless `ok`, says what failed and ends the child with 1.
void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what.c_str());
    std::_Exit(1);
}

// While no thread can be started for the pool's reaper, nothing would ever close an idle
// connection: each one given back is closed at once, and its request answers with what the
// server said all the same (the server may have carried it out); each one tries the thread
// again. Once threads start, the next connection is kept, and closed after its time. Run in a
// child process, where the reaper has not been started yet.
TEST(HttpAgentPool, NoIdleConnectionWithoutAReaperThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto outcome = [] {
        FakeServer server;
        server.route("POST", "/groups", Reply::json(201, R"({"id":"g1"})"));
        server.route("GET", "/groups", Reply::json(200, R"([{"id":"g1"}])"));
        server.route("DELETE", "/groups/g1", Reply::empty(204));
        AgentLimits limits;
        limits.keep_alive = 300ms;
        auto agent = std::make_shared<HttpAgent>(SystemRoots{}, limits);
        std::atomic<int> refused{0};
        IdlePool::get().set_start_thread([&](const std::function<void()>&) {
            ++refused;
            throw std::system_error(EAGAIN, std::generic_category());
        });
        struct Case {
            HttpRequest request;
            int status;
            const char* body;
        } cases[] = {
            {post_json(server.url() + "/groups", R"({"name":"a"})"), 201, R"({"id":"g1"})"},
            {post_json(server.url() + "/groups", R"({"name":"b"})"), 201, R"({"id":"g1"})"},
            {get(server.url() + "/groups"), 200, R"([{"id":"g1"}])"},
            {[&] {
                 HttpRequest r = get(server.url() + "/groups/g1");
                 r.method = "DELETE";
                 return r;
             }(),
             204, ""},
            {post_json(server.url() + "/groups", R"({"name":"c"})"), 201, R"({"id":"g1"})"},
        };
        int sent = 0;
        for (const Case& c : cases) {
            const std::string name = c.request.method + " " + c.request.url;
            try {
                auto response = agent->send(c.request);
                ++sent;
                check(response.ok(), name + ": " + (response.ok() ? "" : response.error().text));
                check(response->status == c.status && response->body == c.body,
                      name + ": " + std::to_string(response->status) + " " + response->body);
            } catch (const std::exception& e) {
                check(false, name + " threw: " + e.what());
            }
            check(agent->idle_handles() == 0, name + ": an idle handle is kept");
            check(server.wait_for_open_connections(0, 10s), name + ": its connection stays open");
            check(refused.load() == sent, name + ": the thread was not tried again");
        }
        check(server.request_count() == static_cast<std::size_t>(sent), "a request went twice");

        IdlePool::get().set_start_thread(nullptr);
        auto response = agent->send(get(server.url() + "/groups"));
        check(response.ok() && response->status == 200, "with threads: no answer");
        check(agent->idle_handles() == 1, "with threads: the handle is not kept");
        check(server.wait_for_open_connections(0, 10s), "the reaper leaves the connection open");
        check(agent->idle_handles() == 0, "the reaper leaves the handle idle");
        std::_Exit(0);
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "");
}

// Memory that runs out anywhere while a handle goes back to the pool (its entry, the reaper's
// thread, the room among the idle ones): nothing escapes, and the handle is closed rather than
// kept. With memory back, the next one is kept, and closed after its time. Run in a child
// process, where the pool has no thread and no room yet.
TEST(HttpAgentPool, AHandleGoesBackWhateverMemoryRunsOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto outcome = [] {
        curl_init_once();
        auto core = std::make_shared<HttpAgent::Core>();
        core->id = std::numeric_limits<std::uint64_t>::max();  // no agent's
        const std::chrono::milliseconds keep_alive = 300ms;
        const std::string origin = "http://a-host-name-too-long-to-be-held-inline.example:8443";
        IdlePool& pool = IdlePool::get();
        for (std::size_t k = 1;; ++k) {
            const std::string at = "allocation " + std::to_string(k) + ": ";
            auto handle = HttpAgent::Handle::make(core);
            check(handle != nullptr, at + "no handle");
            bool threw = false;
            const test::AllocationWatch w = test::watched(
                [&] {
                    try {
                        pool.put(core->id, origin, keep_alive, std::move(handle));
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "%s\n", e.what());
                        threw = true;
                    }
                },
                k);
            check(!threw, at + "put threw");
            if (w.count < k) break;  // nothing ran out
            check(pool.count(core->id) == 0, at + "the handle is kept");
        }
        check(pool.count(core->id) == 1, "with memory back: the handle is not kept");
        for (int i = 0; i < 1000 && pool.count(core->id) != 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        check(pool.count(core->id) == 0, "the reaper leaves the handle idle");
        std::_Exit(0);
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "");
}

// A connection the server drops after reading the request: a GET, PUT or DELETE without body is
// sent once more on a new connection; a POST or a PATCH (the server may have carried it out) and
// a request with a body are not.
TEST(HttpAgentPool, ResendOnAReusedConnection) {
    struct Case {
        const char* method;
        bool body;
        bool sent_again;
    } cases[] = {
        {"GET", false, true},   {"DELETE", false, true}, {"PUT", false, true},
        {"POST", false, false}, {"PATCH", false, false}, {"POST", true, false},
        {"PUT", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : " without body"));
        FakeServer server;
        std::atomic<int> calls{0};
        server.fallback([&](const RecordedRequest&) {
            int n = ++calls;
            if (n == 2) return Reply::close_without_answer();
            return Reply::json(200, "{}");
        });
        auto agent = HttpAgent::plain();
        ASSERT_TRUE(agent->send(get(server.url() + "/warm")).ok());
        HttpRequest request =
            c.body ? post_json(server.url() + "/x", R"({"a":1})") : get(server.url() + "/x");
        request.method = c.method;
        auto response = agent->send(request);
        if (c.sent_again) {
            ASSERT_TRUE(response.ok()) << response.error().text;
            EXPECT_EQ(server.request_count(), 3u);
            EXPECT_EQ(server.connection_count(), 2u);
        } else {
            ASSERT_FALSE(response.ok());
            EXPECT_EQ(transport_kind_text(response.error().kind), "Network Error")
                << response.error().text;
            EXPECT_EQ(response.error().text.rfind(server.url() + "/x: Network Error", 0), 0u)
                << response.error().text;
            EXPECT_EQ(server.request_count(), 2u);
        }
    }
}

// A pooled connection that the server closed while it was idle carries nothing of the next
// request: every request, a POST or PATCH with a body too, goes out once on a new connection.
TEST(HttpAgentPool, ConnectionClosedWhileIdle) {
    struct Case {
        const char* method;
        bool body;
    } cases[] = {{"GET", false}, {"DELETE", false}, {"POST", false},
                 {"POST", true}, {"PATCH", true},   {"PUT", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.body ? " with body" : " without body"));
        FakeServer server;
        std::atomic<int> calls{0};
        server.fallback([&](const RecordedRequest&) {
            // The first answer keeps the connection alive by its words; then the server closes it.
            if (++calls == 1) {
                return Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
            }
            return Reply::json(200, R"({"second":true})");
        });
        auto agent = HttpAgent::plain();
        ASSERT_TRUE(agent->send(get(server.url() + "/warm")).ok());
        ASSERT_TRUE(server.wait_for_open_connections(0, 10s));
        HttpRequest request =
            c.body ? post_json(server.url() + "/x", R"({"a":1})") : get(server.url() + "/x");
        request.method = c.method;
        auto response = agent->send(request);
        ASSERT_TRUE(response.ok()) << response.error().text;
        EXPECT_EQ(response->body, R"({"second":true})");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[1].connection, 2u);
        EXPECT_EQ(reqs[1].body, c.body ? R"({"a":1})" : "");
    }
}

}  // namespace
}  // namespace vorn::client
