// Name matching: exact, whole, case-sensitive; a name not taken is the bridge's to reject.
#include "vorn/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "harness.hpp"

using namespace vorn::client;

// Every allocation of the test program is counted per thread, so that a test can tell whether
// a call allocated.
namespace {
thread_local std::size_t t_allocations = 0;

void* counted_alloc(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    ++t_allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace vorn::commands {
namespace {

using fixtures::call;
using fixtures::error;

// Whether the dispatcher takes the name; `settled` tells whether the reply channel had been
// answered when it returned.
bool taken(const std::string& name, bool* settled = nullptr) {
    Reply channel([](bool, std::string) {});
    bool result = dispatch_command(Invocation{name, Payload(Json::object()), channel});
    if (settled) *settled = channel.settled();
    return result;
}

TEST(Dispatch, TakesTheShortestAndLongestNames) {
    for (const char* name : {"trust", "grant", "vorn_server_apply_tuning"}) {
        EXPECT_TRUE(taken(name)) << name;
    }
}

TEST(Dispatch, NamesMatchOnlyThemselves) {
    const std::string cases[] = {
        "Trust",
        "TRUST",
        " trust",
        "trust ",
        "trust\n",
        "",
        "trus",                       // 4 bytes
        "vorn_server_apply_tuningx",  // 25 bytes
        "vorn_server_apply_tunin",    // 23 bytes: no command has this length
        "list_user",                  // 9 bytes: none either
        "list_userz",                 // right length, one byte off
        "xist_users",
        std::string("list_users\0", 11),
        std::string("trust\0", 6),
        "list-users",
        "plugin:app|version",
        "list_users list_groups",
    };
    for (const auto& name : cases) {
        bool settled = true;
        EXPECT_FALSE(taken(name, &settled)) << '"' << name << '"';
        // The dispatcher answers nothing itself; the bridge keeps its own handle for that.
        EXPECT_FALSE(settled) << '"' << name << '"';
    }
}

TEST(Dispatch, MatchingAllocatesNothing) {
    // Names of every length the table has and of lengths it has not, each one byte off a
    // command (so that every candidate of its length is compared), and the longest names.
    for (const char* name :
         {"trusT", "list_userz", "set_trigger_enablex", "vorn_server_apply_tuninG",
          "vorn_server_apply_tuning_", "list_user", "vorn_server_apply_tunin", "x"}) {
        // (A payload with members would allocate as it is released: that is not matching.)
        Reply channel([](bool, std::string) {});
        Invocation invocation{name, Payload(Json()), channel};
        const std::size_t before = t_allocations;
        const bool result = dispatch_command(std::move(invocation));
        EXPECT_EQ(t_allocations - before, 0u) << name;
        EXPECT_FALSE(result) << name;
    }
}

TEST(Dispatch, TheBridgeRejectsANameNotTakenWithTheNameAsSent) {
    EXPECT_EQ(call("Trust", Json::object()), error("Command Trust not found"));
    EXPECT_EQ(call(" trust", Json::object()), error("Command  trust not found"));
    EXPECT_EQ(call("trust ", Json::object()), error("Command trust  not found"));
    EXPECT_EQ(call("", Json::object()), error("Command  not found"));
}

TEST(Dispatch, AKnownNameWithoutArgumentsIsTakenAndItsHandlerRefusesIt) {
    EXPECT_EQ(call("list_users", Json::object()),
              error("invalid args `server` for command `list_users`: command list_users missing "
                    "required key server"));
}

}  // namespace
}  // namespace vorn::commands
