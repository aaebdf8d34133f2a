// The start-up thread and every fatal start-up path of the real start-up code, each run in a
// child process that must end with 101 and say why on standard error.
#include "startup.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "test_dispatcher.hpp"
#include "vorn/shell/run.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell::fixtures {
const AssetTable& test_page_assets();
}

namespace vorn::shell {
namespace {

// A stack no system can give a thread.
constexpr std::size_t kImpossibleStack = std::numeric_limits<std::size_t>::max() / 2;

// The body checks that it runs off the caller's thread, with a stack of at least 8388608 bytes and
// kStartupThreadName as its name. Each check returns an error text, so a failure shows which one
// broke.
TEST(StartupThread, RunsTheBodyOnANamedThreadWithAn8MiBStack) {
    const pthread_t caller = pthread_self();
    auto r = run_on_startup_thread<int>(kStartupStackSize, [&]() -> Result<int> {
        if (pthread_equal(pthread_self(), caller)) return err(std::string("ran on the caller"));
        pthread_attr_t attr;
        std::size_t size = 0;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        if (size < 8u * 1024u * 1024u) return err("stack of " + std::to_string(size));
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != kStartupThreadName) return err("named " + std::string(name));
        return 42;
    });
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(*r, 42);
}

// A returned error and a thrown exception are reported in the same two-line form. spawn_failed
// stays false because the thread was created.
TEST(StartupThread, ReportsABodyFailureNamingTheThread) {
    auto r = run_on_startup_thread<int>(
        kStartupStackSize, []() -> Result<int> { return err(std::string("no luck")); });
    ASSERT_FALSE(r.ok());
    EXPECT_FALSE(r.error().spawn_failed);
    EXPECT_EQ(r.error().text,
              "thread 'vorn-config' failed: no luck\ncreating the generated configuration failed");
    auto thrown = run_on_startup_thread<int>(
        kStartupStackSize, []() -> Result<int> { throw std::runtime_error("out of memory"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(
        thrown.error().text,
        "thread 'vorn-config' failed: out of memory\ncreating the generated configuration failed");
}

// Asking for half of SIZE_MAX makes creation fail. The body never runs, spawn_failed is set, and a
// non-empty reason follows the fixed "8MiB" prefix whatever stack size was asked for.
TEST(StartupThread, ReportsAThreadThatCannotBeCreated) {
    bool ran = false;
    auto r = run_on_startup_thread<int>(kImpossibleStack, [&]() -> Result<int> {
        ran = true;
        return 1;
    });
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().spawn_failed);
    EXPECT_TRUE(r.error().text.starts_with("unable to create thread with 8MiB stack: "))
        << r.error().text;
    EXPECT_GT(r.error().text.size(),
              std::string("unable to create thread with 8MiB stack: ").size());
    EXPECT_FALSE(ran);
}

class FatalStart : public ::testing::Test {
  protected:
    // In the threadsafe style the child re-runs the test binary for this test alone instead of
    // being forked from a process that may already run other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    // Every field is valid here, and each test breaks exactly one of them.
    static ShellSetup good_setup() {
        ShellSetup s;
        s.assets = &fixtures::test_page_assets();
        s.constants = built_in_constants();
        s.invoke = &fixtures::test_dispatch;
        return s;
    }
};

TEST_F(FatalStart, AConfigurationThatDoesNotBuildEndsWith101) {
    struct Case {
        // A pointer to member picks which AppConstants string a case breaks, and the loop assigns
        // through it.
        std::string AppConstants::*field;
        const char* value;
        const char* cause;  // the start of the configuration's own report
    };
    const Case cases[] = {
        {&AppConstants::version, "0.10.0.1.8", "invalid version `0.10.0.1.8`: "},
        {&AppConstants::dev_url, "localhost:1421",
         "invalid development server address `localhost:1421`: "},
    };
    for (const Case& c : cases) {
        ShellSetup s = good_setup();
        s.constants.*c.field = c.value;
        // The pattern is anchored at both ends: the cause, then the configuration's detail with no
        // newline in it, then the second line, with nothing else on standard error.
        EXPECT_EXIT(run_shell(s), ::testing::ExitedWithCode(101),
                    std::string("^thread 'vorn-config' failed: ") + c.cause +
                        "[^\n]+\ncreating the generated configuration failed\n$")
            << c.value;
    }
}

TEST_F(FatalStart, AStartupThreadThatCannotBeCreatedEndsWith101) {
    ShellSetup s = good_setup();
    s.startup_stack = kImpossibleStack;
    EXPECT_EXIT(run_shell(s), ::testing::ExitedWithCode(101),
                "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

TEST_F(FatalStart, NoDisplayEndsWith101) {
    // Both variables are unset inside the child, so neither X11 nor Wayland has a display to open.
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            run_shell(good_setup());
        },
        ::testing::ExitedWithCode(101),
        "^the application failed to run: cannot open the display\n$");
}

TEST_F(FatalStart, StartingOffTheMainThreadEndsWith101) {
    // run_shell is called from a new thread, so its main-thread check is what has to end the child
    // with 101.
    EXPECT_EXIT(
        {
            pthread_t t;
            pthread_create(
                &t, nullptr, [](void*) -> void* { run_shell(good_setup()); }, nullptr);
            pthread_join(t, nullptr);
        },
        ::testing::ExitedWithCode(101),
        "^the application failed to run: the event loop must be created on the main thread\n$");
}

}  // namespace
}  // namespace vorn::shell
