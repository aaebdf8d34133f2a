// Commands in flight at once: silent servers hold back nobody, however their addresses are
// spelt, the certificate check and sign-in wait behind no hung call, and commands on a pinned
// server share its connections.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "harness.hpp"
#include "vorn/commands/runtime.hpp"

using namespace vorn::client;

namespace vorn::commands {
namespace {

using namespace std::chrono_literals;
using fixtures::call;
using fixtures::Pending;
using fixtures::reply;
using fixtures::start;

TEST(Concurrency, AFastCallSettlesWhileMoreCallsThanWorkersHangOnASilentServer) {
    test::FakeServer silent;
    silent.route("GET", "/admin/users", test::Reply::silent());
    test::FakeServer fast;
    fast.route("GET", "/admin/groups", test::Reply::json(200, "[]"));

    const std::size_t hanging = runtime().workers() * 3 + 2;
    std::vector<Pending> stuck;
    for (std::size_t i = 0; i < hanging; ++i) {
        stuck.push_back(start("list_users", Json{{"server", silent.url()}, {"token", "t"}}));
    }
    // Every one of them has reached the silent server before the fast call starts.
    ASSERT_TRUE(silent.wait_for_requests(hanging, 60s));

    EXPECT_EQ(call("list_groups", Json{{"server", fast.url()}, {"token", "t"}}), reply("[]"));
    for (auto& p : stuck) EXPECT_FALSE(p.ready());

    // Let them go: the server closes their connections and each settles with its own error.
    silent.stop();
    for (auto& p : stuck) {
        auto outcome = p.get();
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.text.rfind("network error: ", 0), 0u) << outcome.text;
    }
}

// A server that has taken its calls and answers none of them holds back only its own lane:
// a call to another server and a call that makes no request settle at once, and the waiting
// calls all settle once the server answers.
TEST(Concurrency, SixHundredCallsHangingOnOneServerHoldBackNeitherAnotherServerNorTrust) {
    std::mutex mutex;
    std::condition_variable answer;
    bool answering = false;
    test::FakeServer hung;
    hung.route("GET", "/admin/users", [&](const test::RecordedRequest&) {
        std::unique_lock lock(mutex);
        answer.wait_for(lock, 120s, [&] { return answering; });
        return test::Reply::json(200, "[]");
    });
    test::FakeServer fast;
    fast.route("GET", "/admin/groups", test::Reply::json(200, "[]"));

    std::vector<Pending> waiting;
    for (int i = 0; i < 600; ++i) {
        waiting.push_back(start("list_users", Json{{"server", hung.url()}, {"token", "t"}}));
    }
    ASSERT_TRUE(hung.wait_for_requests(8, 60s));

    EXPECT_EQ(call("list_groups", Json{{"server", fast.url()}, {"token", "t"}}), reply("[]"));
    EXPECT_EQ(call("trust", Json{{"server", "http://127.0.0.1:1"}}),
              reply(R"({"pinned":false,"fingerprint":null})"));
    std::size_t settled = 0;
    for (auto& p : waiting) settled += p.ready();
    EXPECT_EQ(settled, 0u);

    {
        std::lock_guard lock(mutex);
        answering = true;
    }
    answer.notify_all();
    for (auto& p : waiting) EXPECT_EQ(p.get(), reply("[]"));
}

// The calls that the run time lets one lane run at once.
std::size_t lane_limit() {
    return RuntimeOptions{}.lane_limit;
}

std::size_t open_descriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

std::size_t requests_for(const test::FakeServer& server, const std::string& path) {
    std::size_t count = 0;
    for (const auto& r : server.requests()) count += r.path() == path;
    return count;
}

std::size_t settled(const std::vector<Pending>& calls) {
    std::size_t count = 0;
    for (const auto& p : calls) count += p.ready();
    return count;
}

// Every call settles, each with a network error of its own (its server went away).
void expect_network_errors(std::vector<Pending>& calls) {
    std::size_t others = 0;
    for (auto& p : calls) {
        auto outcome = p.get();
        if (outcome.text.rfind("network error: ", 0) != 0 && others++ == 0) {
            ADD_FAILURE() << "not a network error: " << outcome;
        }
    }
    EXPECT_EQ(others, 0u);
}

// A call that has to answer while others hang: its arguments besides `server`, its answer,
// and the request it makes; `elsewhere`: to another server than the hung one.
struct Probe {
    const char* command;
    Json args;
    fixtures::Outcome expected;
    const char* path;
    bool elsewhere = false;
};

// A pinned TLS server that answers the calls before sign-in and a list, new to the process.
std::unique_ptr<test::FakeServer> pinned_server(const fixtures::Outcome& trusted) {
    std::unique_ptr<test::FakeServer> server;
    do {
        server = std::make_unique<test::FakeServer>(test::CertificateSet::get().current);
    } while (!fixtures::first_use_of(server->url()));
    server->route("GET", "/health", test::Reply::json(200, "{}"));
    server->route("GET", "/setup/status", test::Reply::json(200, R"({"needs_setup":false})"));
    server->route("POST", "/auth/login",
                  test::Reply::json(200, R"({"token":"tok","must_change_password":false})"));
    server->route("GET", "/admin/groups", test::Reply::json(200, "[]"));
    EXPECT_EQ(call("trust", Json{{"server", server->url()}}), trusted);
    return server;
}

// More calls of one kind than a lane runs at once hang on a pinned server: the calls of every
// other kind still wait only on their own request, on that server and on others, and the hung
// kind still runs no more than its limit on the server.
TEST(Concurrency, TrustCheckAndSignInWaitOnlyOnTheirOwnRequestWhileCallsHang) {
    const auto& certificate = test::CertificateSet::get().current;
    const Probe trust{"trust", Json::object(),
                      reply(R"({"pinned":true,"fingerprint":")" +
                            fixtures::fingerprint_of(certificate.der()) + "\"}"),
                      "/health"};
    Probe trust_elsewhere = trust;
    trust_elsewhere.elsewhere = true;
    const Probe connect{"connect", Json{{"email", "a@x"}, {"password", "p"}},
                        reply(R"({"email":"a@x","token":"tok"})"), "/auth/login"};
    struct Case {
        const char* hung_command;
        const char* hung_path;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {"list_users",
         "/admin/users",
         {trust, {"setup_status", Json::object(), reply("false"), "/setup/status"}, connect}},
        // The server check hangs (Re-check after Re-check): the certificate check, sign-in and
        // the signed-in calls go on.
        {"setup_status",
         "/setup/status",
         {trust, connect, {"list_groups", Json{{"token", "t"}}, reply("[]"), "/admin/groups"}}},
        // Certificate checks hang (each until its probe's limit): they are bounded per server,
        // and a check of another server and a sign-in go on.
        {"trust", "/health", {trust_elsewhere, connect}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hung_command);
        // Pinned first, so that the hung calls reach the server.
        const std::unique_ptr<test::FakeServer> server = pinned_server(trust.expected);
        const std::string url = server->url();
        server->route("GET", c.hung_path, test::Reply::silent());

        const std::size_t before = server->request_count();
        const std::size_t hung_before = requests_for(*server, c.hung_path);
        std::vector<Pending> hung;
        for (std::size_t i = 0; i < lane_limit() + 4; ++i) {
            hung.push_back(start(c.hung_command, Json{{"server", url}, {"token", "t"}}));
        }
        ASSERT_TRUE(server->wait_for_requests(before + lane_limit(), 60s));

        for (const Probe& probe : c.probes) {
            SCOPED_TRACE(probe.command);
            std::unique_ptr<test::FakeServer> other;
            if (probe.elsewhere) {
                other = pinned_server(trust.expected);
            }
            const test::FakeServer& target = other ? *other : *server;
            Json args = probe.args;
            args["server"] = target.url();
            EXPECT_EQ(start(probe.command, std::move(args)).get(20s), probe.expected);
            EXPECT_EQ(target.requests().back().path(), probe.path);
        }
        EXPECT_EQ(requests_for(*server, c.hung_path) - hung_before, lane_limit());
        EXPECT_EQ(settled(hung), 0u);

        server->stop();
        if (std::string_view(c.hung_command) == "trust") {
            for (auto& p : hung) p.get();  // each within its probe's limit, however it ends
        } else {
            expect_network_errors(hung);
        }
    }
}

// One silent server reached under many address texts holds the threads and descriptors of
// one lane, whatever the number of texts, and a healthy server's calls answer at once.
TEST(Concurrency, ASilentServerUnderManyAddressTextsHoldsOneLanesShare) {
    test::FakeServer silent;
    silent.fallback([](const test::RecordedRequest&) { return test::Reply::silent(); });
    test::FakeServer healthy;
    healthy.route("GET", "/admin/groups", test::Reply::json(200, "[]"));
    const std::string port = std::to_string(silent.port());
    const std::string spellings[] = {"http://127.0.0.1:" + port, "HTTP://127.0.0.1:" + port,
                                     "http://127.1:" + port, "http://user@127.0.0.1:" + port};

    const std::size_t descriptors_before = open_descriptors();
    const std::size_t threads_before = runtime().blocking_threads();
    constexpr int kTexts = 40;
    std::vector<Pending> hung;
    for (int t = 0; t < kTexts; ++t) {
        const std::string address = spellings[t % 4] + "/t/" + std::to_string(t);
        for (std::size_t i = 0; i < lane_limit(); ++i) {
            hung.push_back(start("list_users", Json{{"server", address}, {"token", "t"}}));
        }
    }
    ASSERT_TRUE(silent.wait_for_requests(lane_limit(), 60s));

    EXPECT_EQ(start("list_groups", Json{{"server", healthy.url()}, {"token", "t"}}).get(15s),
              reply("[]"));
    EXPECT_EQ(silent.request_count(), lane_limit());
    // A hung request holds its connection and its multi handle's two wake-up descriptors, and
    // the fake server the other end of the connection.
    constexpr std::size_t kPerRequest = 4;
    EXPECT_LE(open_descriptors(), descriptors_before + lane_limit() * kPerRequest + 16);
    EXPECT_LE(runtime().blocking_threads(), threads_before + lane_limit() + 4);
    EXPECT_EQ(settled(hung), 0u);

    silent.stop();
    expect_network_errors(hung);
}

TEST(Concurrency, TheProcessEndsWhileARequestStillWaitsOnASilentServer) {
    // Nothing joins the hung request, and nothing it still holds is torn down under it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            test::FakeServer silent;
            silent.route("GET", "/admin/users", test::Reply::silent());
            Pending stuck = start("list_users", Json{{"server", silent.url()}, {"token", "t"}});
            if (!silent.wait_for_requests(1, 60s)) std::exit(3);
            std::exit(stuck.ready() ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Concurrency, BackToBackCallsBothStartAndTheLaterMayAnswerFirst) {
    // The first call's answer waits until the second has been answered.
    test::FakeServer server;
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    server.route("GET", "/admin/users", [release](const test::RecordedRequest&) {
        release.wait_for(60s);
        return test::Reply::json(200, "[]");
    });
    server.route("GET", "/admin/groups", test::Reply::json(200, "[]"));
    Pending first = start("list_users", Json{{"server", server.url()}, {"token", "t"}});
    Pending second = start("list_groups", Json{{"server", server.url()}, {"token", "t"}});
    EXPECT_EQ(second.get(), reply("[]"));
    EXPECT_FALSE(first.ready());
    released->set_value();
    EXPECT_EQ(first.get(), reply("[]"));
}

class PinnedServer : public ::testing::Test {
  protected:
    void SetUp() override {
        do {
            server = std::make_unique<test::FakeServer>(test::CertificateSet::get().current);
        } while (!fixtures::first_use_of(server->url()));
        server->route("GET", "/health", test::Reply::json(200, "{}"));
        server->route("GET", "/admin/users", test::Reply::json(200, "[]").with_delay(200ms));
        ASSERT_TRUE(call("trust", Json{{"server", server->url()}}).ok);
    }
    std::unique_ptr<test::FakeServer> server;
};

TEST_F(PinnedServer, TenConcurrentCallsAllSettleOnSharedConnections) {
    const std::size_t probe = server->handshake_count();  // the capture's own connection
    for (int round = 0; round < 2; ++round) {
        std::vector<Pending> calls;
        for (int i = 0; i < 10; ++i) {
            calls.push_back(start("list_users", Json{{"server", server->url()}, {"token", "t"}}));
        }
        for (auto& p : calls) EXPECT_EQ(p.get(), reply("[]"));
    }
    // Twenty requests, but the second round reused connections of the first.
    const std::size_t handshakes = server->handshake_count() - probe;
    EXPECT_GE(handshakes, 1u);
    EXPECT_LT(handshakes, 20u);
    std::size_t listed = 0;
    for (const auto& r : server->requests()) listed += r.path() == "/admin/users";
    EXPECT_EQ(listed, 20u);
}

TEST_F(PinnedServer, SequentialCallsReuseOneConnectionWhileUnpinnedOnesOpenTheirOwn) {
    const std::size_t before = server->connection_count();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("list_users", Json{{"server", server->url()}, {"token", "t"}}), reply("[]"));
    }
    EXPECT_EQ(server->connection_count() - before, 1u);

    test::FakeServer plain;
    plain.route("GET", "/admin/users", test::Reply::json(200, "[]"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call("list_users", Json{{"server", plain.url()}, {"token", "t"}}), reply("[]"));
    }
    EXPECT_EQ(plain.connection_count(), 3u);
}

}  // namespace
}  // namespace vorn::commands
