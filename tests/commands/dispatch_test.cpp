// Name matching: exact, whole, case-sensitive; a name not taken is the bridge's to reject.
#include "vorn/commands/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

#include "allocation_watch.hpp"
#include "harness.hpp"

using namespace vorn::client;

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
        bool result = true;
        const auto watch = test::watched([&] { result = dispatch_command(std::move(invocation)); });
        EXPECT_EQ(watch.count, 0u) << name;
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
