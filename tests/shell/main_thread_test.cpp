// Work handed to the main thread from a command's worker thread, as every reply to the page is.
#include "main_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vorn::shell {
namespace {

enum Ran { kNotYet, kOnMain, kElsewhere };

TEST(MainThread, WorkFromAWorkerWaitsForTheMainLoopEvenWhenNobodyRunsIt) {
    // Nothing iterates the main loop here, as between its last turns while the process ends.
    std::atomic<Ran> ran{kNotYet};
    std::thread([&] { run_on_main([&] { ran = on_main_thread() ? kOnMain : kElsewhere; }); }).join();
    EXPECT_EQ(ran, kNotYet);
    for (int i = 0; i < 100 && ran == kNotYet; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(ran, kOnMain);
}

TEST(MainThread, WorkOnTheMainThreadRunsAtOnce) {
    bool ran = false;
    run_on_main([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vorn::shell
