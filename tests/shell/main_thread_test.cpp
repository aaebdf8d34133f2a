// Work handed to the main thread from a command's worker thread, as every reply to the page is,
// and callbacks from C code that must not let an exception through.
#include "main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorn::shell {
namespace {

enum Ran { kNotYet, kOnMain, kElsewhere };

TEST(MainThread, WorkFromAWorkerWaitsForTheMainLoopEvenWhenNobodyRunsIt) {
    // Nothing iterates the main loop here, as between its last turns while the process ends.
    std::atomic<Ran> ran{kNotYet};
    std::thread([&] {
        run_on_main([&] { ran = on_main_thread() ? kOnMain : kElsewhere; });
    }).join();
    EXPECT_EQ(ran, kNotYet);
    for (int i = 0; i < 100 && ran == kNotYet; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, kOnMain);
}

TEST(MainThread, QueuedWorkThatThrowsStaysOutOfTheMainLoop) {
    std::atomic<bool> later_ran{false};
    std::thread([&] {
        run_on_main([] { throw std::runtime_error("broken"); });
        run_on_main([] { throw 7; });
        run_on_main([&] { later_ran = true; });
    }).join();
    for (int i = 0; i < 100 && !later_ran; ++i) {
        ASSERT_NO_THROW(g_main_context_iteration(nullptr, FALSE));
    }
    EXPECT_TRUE(later_ran);
}

TEST(CallbackGuard, AFailureGetsTheExceptionTextAndAnswersInstead) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int answer;
        std::string failure;  // the text handed to on_failure; empty: not called
    };
    const std::vector<Case> cases = {
        {"answers", [] { return 1; }, 1, ""},
        {"std exception", []() -> int { throw std::runtime_error("disk gone"); }, -1, "disk gone"},
        {"anything else", []() -> int { throw 42; }, -1, "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string seen;
        const int got = guard_callback(c.body, [&](const char* why) {
            seen = why;
            return -1;
        });
        EXPECT_EQ(got, c.answer);
        EXPECT_EQ(seen, c.failure);
    }
}

TEST(MainThread, WorkOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    run_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorn::shell
