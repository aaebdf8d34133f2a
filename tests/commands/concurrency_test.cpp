// Commands in flight at once: silent servers hold back nobody, and commands on a pinned
// server share its connections.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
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
