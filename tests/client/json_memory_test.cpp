// What reading a reply holds in memory: allocations that fail at any point end the reading with
// its own error (never the process), trees are torn down without allocating, a list reserves
// at most 1 MiB before its elements arrive, and the memory limit stops both paths alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "allocation_watch.hpp"
#include "json/fast.hpp"
#include "json/memory.hpp"
#include "json/parse.hpp"
#include "json/tree_read.hpp"
#include "json_cases.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::Result;

namespace vorn::client {
namespace {

using test::AllocationWatch;
using test::fill;
using test::watched;

const std::string kOutOfMemory(json_memory::kOutOfMemoryText);
const std::string kPastLimit(json_memory::kLimitText);

std::string users_body(std::size_t count, std::string_view extra = "") {
    std::string body = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) body += ",";
        body += fill(R"({"id":@id,"email":"a@b.c","display_name":"A","status":"active")") +
                std::string(extra) + "}";
    }
    return body + "]";
}

// ---------------------------------------------------------------------------------------------
// Memory running out

// Each reading of the tree path, with its outcome as text.
struct Reading {
    const char* name;
    std::function<std::string(const std::string&)> read;
};

template <class T>
std::string tree_read_outcome(const Result<T, TreeReadError>& read) {
    if (read) return "read";
    return (read.error().in_text ? "text fault: " : "reading error: ") + read.error().message;
}

const Reading kReadings[] = {
    {"parse_json",
     [](const std::string& body) {
         auto tree = parse_json(body);
         if (!tree) return "text fault: " + tree.error();
         // As the client drops a tree (nlohmann's destructor allocates, and would end the
         // program here when that fails).
         release_json(*tree);
         return std::string("read");
     }},
    {"check_json",
     [](const std::string& body) {
         auto shape = check_json(body);
         return shape ? std::string("read") : "text fault: " + shape.error();
     }},
    {"list of users",
     [](const std::string& body) {
         auto list = json_tree_read_list<User>(body);
         return tree_read_outcome(list);
     }},
    {"managed server's status",
     [](const std::string& body) {
         std::string copy = body;
         auto status = json_tree_read_record<VornServerStatus>(copy);
         return tree_read_outcome(status);
     }},
};

// Memory that runs out at any allocation of a reading ends that reading with the out-of-memory
// text, and the half-built tree goes without a further allocation (one would end the program
// here, inside a destructor that may not throw). Where nothing has been freed since, so that
// not even the text can be made, std::bad_alloc reaches the caller instead.
TEST(JsonMemory, RunningOutOfMemoryAnywhereEndsOnlyTheReading) {
    const std::string bodies[] = {
        users_body(3, R"(,"extra":[[],{"a":[1,"xxxxxxxxxxxxxxxxxxxxxxxx"]},{"b":{"c":{}}}])"),
        fill(R"([[@id,"a@b.c","A","pending"],{"id":@id,"email":"e","display_name":"d",)"
             R"("status":{"denied":null}}])"),
        test::status_with_rate("0.5"),
        R"({"a":{"b":[[[[[]]]],{"c":"long enough to live on the heap"}]},"a":[1,2,3,4,5,6,7]})",
        R"([{"id":"not an identifier"},[1,2,3]])",
    };
    for (const Reading& reading : kReadings) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(reading.name) + " of " + body.substr(0, 60));
            std::string clean;
            const AllocationWatch w = watched([&] { clean = reading.read(body); });
            if (std::string_view(reading.name) == "check_json") {
                EXPECT_EQ(w.count, 0u) << "a check builds nothing";
            }
            std::size_t texts = 0;
            for (std::size_t k = 1; k <= w.count; ++k) {
                std::string outcome;
                watched(
                    [&] {
                        try {
                            outcome = reading.read(body);
                        } catch (const std::bad_alloc&) {
                            outcome = "threw";
                        }
                    },
                    k);
                if (outcome != "threw") {
                    EXPECT_EQ(outcome, "text fault: " + kOutOfMemory) << "allocation " << k;
                    ++texts;
                }
            }
            if (w.count > 4) {
                EXPECT_GT(texts, 0u);
            }
            // And the next reading, with memory back, reads as before.
            EXPECT_EQ(reading.read(body), clean);
        }
    }
}

// Where an allocation of the fast reader fails, it declines or lets the failure through to its
// caller (the client turns it into the out-of-memory error), and leaves nothing behind that the
// next reading trips on.
TEST(JsonMemory, TheFastReaderPassesAFailedAllocationOn) {
    const std::string body = users_body(5, R"(,"display_name":"a name too long to be inline")");
    auto read = [&](std::size_t run_out_at) {
        std::string copy = body;
        std::optional<std::vector<User>> list;
        bool threw = false;
        watched(
            [&] {
                try {
                    list = json_fast_read_list<User>(copy);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            },
            run_out_at);
        if (threw) return std::string("out of memory");
        return list ? json_write_list(*list) : "declined";
    };
    const std::string clean = read(0);
    ASSERT_NE(clean, "declined");
    std::string copy = body;
    const AllocationWatch w = watched([&] { (void)json_fast_read_list<User>(copy); });
    ASSERT_GT(w.count, 0u);
    for (std::size_t k = 1; k <= w.count; ++k) {
        SCOPED_TRACE(k);
        const std::string outcome = read(k);
        EXPECT_TRUE(outcome == "declined" || outcome == "out of memory") << outcome;
        EXPECT_EQ(read(0), clean);
    }
}

// release_json allocates nothing, however deep or wide the tree, also where its path from the
// root is longer than it keeps.
TEST(JsonMemory, ReleasingATreeAllocatesNothing) {
    auto deep = [](std::size_t levels) {
        Json tree = Json::array({1, "x"});
        for (std::size_t i = 0; i < levels; ++i) {
            tree = Json::array({std::move(tree), Json::object({{"k", Json::array({2})}})});
        }
        return tree;
    };
    Json wide = Json::array();
    for (int i = 0; i < 10000; ++i) wide.push_back(Json::object({{"a", Json::array({i})}}));
    const std::string nested = std::string(128, '[') + std::string(128, ']');
    struct Case {
        const char* name;
        Json tree;
    } cases[] = {
        {"deepest that parses", parse_json(nested).value()},
        {"deeper than the path kept", deep(500)},
        {"wide", std::move(wide)},
        {"a reply", parse_json(test::status_with_rate("-0")).value()},
        {"a scalar", Json("a text too long for the inline room of a string")},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AllocationWatch w = watched([&] { release_json(c.tree); }, 1);
        EXPECT_EQ(w.count, 0u);
        EXPECT_TRUE(c.tree.is_null());
    }
}

// ---------------------------------------------------------------------------------------------
// The room a list reserves

// A list is given room for its count up front, but never more than 1 MiB's worth: an array of a
// million numbers read as triggers fails on its first element, as the tree path says, without
// asking for room for a million triggers first (over 200 MB). The fast reader's own buffers
// take about five times the body, its index four bytes per byte.
TEST(JsonMemory, AListReservesAtMostOneMebibyte) {
    std::string ones = "[";
    for (int i = 0; i < 1000000; ++i) ones += i == 0 ? "1" : ",1";
    ones += "]";
    struct Case {
        const char* name;
        std::function<std::string(std::string&)> read;
        std::string body;
        std::string expected;
        std::size_t largest_allowed;
    } cases[] = {
        {"triggers, fast reader",
         [](std::string& b) {
             return json_fast_read_list<Trigger>(b) ? "taken" : std::string("declined");
         },
         ones, "declined", 5 * ones.size() + (std::size_t{1} << 20)},
        {"triggers, tree path",
         [](std::string& b) {
             auto list = json_tree_read_list<Trigger>(b);
             return list ? std::string("read") : list.error().message;
         },
         ones, "invalid type: integer `1`, expected struct Trigger",
         json_memory::block(std::size_t{1} << 20)},
        {"users, tree path",
         [](std::string& b) {
             auto list = json_tree_read_list<User>(b);
             return list ? std::string("read") : list.error().message;
         },
         ones, "invalid type: integer `1`, expected struct User",
         json_memory::block(std::size_t{1} << 20)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outcome;
        const AllocationWatch w = watched([&] { outcome = c.read(c.body); });
        EXPECT_EQ(outcome, c.expected);
        EXPECT_LE(w.largest, c.largest_allowed);
    }

    // A list is given room for exactly its count: a short one at once, a long one once its first
    // mebibyte's worth has arrived (a long list of records takes more text than room), on
    // both paths.
    const std::size_t first_room = json_memory::list_reserve<User>(SIZE_MAX);
    for (const std::size_t count : {std::size_t{3}, first_room + 1000}) {
        SCOPED_TRACE(count);
        std::string body = users_body(count);
        auto tree = json_tree_read_list<User>(body);
        ASSERT_TRUE(tree.ok());
        EXPECT_EQ(tree->capacity(), count);
        auto fast = json_fast_read_list<User>(body);
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->capacity(), count);
    }

    // Past the first mebibyte's worth, a count that the text cannot hold as records (here
    // records, then a million numbers) grows the list step by step, never to the count.
    std::string mixed = users_body(first_room + 10);
    mixed.pop_back();
    for (int i = 0; i < 1000000; ++i) mixed += ",1";
    mixed += "]";
    std::string outcome;
    const AllocationWatch w = watched([&] {
        auto list = json_tree_read_list<User>(mixed);
        outcome = list ? "read" : list.error().message;
    });
    EXPECT_EQ(outcome, "invalid type: integer `1`, expected struct User");
    EXPECT_LE(w.largest, 2 * json_memory::block(first_room * sizeof(User)));
}

// ---------------------------------------------------------------------------------------------
// The memory limit

// Under a small limit, over lists and records that grow step by step: the tree path stops with
// the limit's text once what it holds passes the limit, and the fast reader never takes a body
// that the tree path stops on (it may decline a little earlier); where it takes one, it reads
// what the tree path reads. Both outcomes occur in each sweep.
TEST(JsonMemory, TheLimitStopsBothPathsAlike) {
    constexpr std::size_t kSmallLimit = 256 * 1024;
    auto fast_users = [](std::string& b) -> std::optional<std::string> {
        auto list = json_fast_read_list<User>(b, kSmallLimit);
        if (!list) return std::nullopt;
        return json_write_list(*list);
    };
    auto tree_users = [](std::string& b) {
        return json_tree_read_list<User>(b, kSmallLimit).transform(json_write_list<User>);
    };
    struct Sweep {
        const char* name;
        std::function<std::string(std::size_t)> body;
        std::function<std::optional<std::string>(std::string&)> fast;
        std::function<Result<std::string, TreeReadError>(std::string&)> tree;
    } sweeps[] = {
        {"users", [](std::size_t n) { return users_body(n); }, fast_users, tree_users},
        {"users with a large unknown member",
         [](std::size_t n) {
             std::string junk = R"(,"junk":[)";
             for (std::size_t i = 0; i < 40 * n; ++i) junk += i ? ",[]" : "[]";
             return users_body(2, junk + "]");
         },
         fast_users, tree_users},
        {"status with a long issuer list",
         [](std::size_t n) {
             std::string body = test::status_with_rate("0.5");
             std::string issuers;
             for (std::size_t i = 0; i < 20 * n; ++i) issuers += R"("issuer",)";
             const std::string key = R"("jwt_issuer":[)";
             return body.insert(body.find(key) + key.size(), issuers);
         },
         [](std::string& b) -> std::optional<std::string> {
             auto status = json_fast_read_record<VornServerStatus>(b, kSmallLimit);
             if (!status) return std::nullopt;
             return json_write_reply(*status);
         },
         [](std::string& b) {
             return json_tree_read_record<VornServerStatus>(b, kSmallLimit)
                 .transform(json_write_reply<VornServerStatus>);
         }},
    };
    for (const Sweep& sweep : sweeps) {
        SCOPED_TRACE(sweep.name);
        bool read = false;
        bool stopped = false;
        for (std::size_t n = 16; n < 4096 && !(read && stopped); n += n / 4) {
            SCOPED_TRACE(n);
            const std::string body = sweep.body(n);
            std::string copy = body;
            auto tree = sweep.tree(copy);
            copy = body;
            auto fast = sweep.fast(copy);
            if (tree) {
                read = true;
                if (fast) {
                    EXPECT_EQ(*fast, *tree);
                }
            } else {
                EXPECT_TRUE(tree.error().in_text);
                EXPECT_EQ(tree.error().message, kPastLimit);
                EXPECT_FALSE(fast) << "the fast reader took a body past the limit";
                stopped = true;
            }
        }
        EXPECT_TRUE(read && stopped) << "the sweep missed the limit";
    }
}

// ---------------------------------------------------------------------------------------------
// The walks beside parse_json

// check_json refuses exactly what parse_json refuses, with the same text, and tells a root
// array's count.
TEST(JsonMemory, CheckingGivesTheParsersVerdict) {
    for (const char* text : {"[1,2,{\"a\":[]},\"x\"]", "{\"a\":1,\"a\":2}", "7", "[", "[1,]",
                             "{\"a\" 1}", "\"\\ud800\"", "[1e400]", "[] x", ""}) {
        SCOPED_TRACE(text);
        auto parsed = parse_json(text);
        auto checked = check_json(text);
        ASSERT_EQ(checked.ok(), parsed.ok());
        if (!parsed) {
            EXPECT_EQ(checked.error(), parsed.error());
        }
    }
    auto shape = check_json("[1,[2,3],{\"a\":[4]}]");
    ASSERT_TRUE(shape.ok());
    EXPECT_TRUE(shape->array);
    EXPECT_EQ(shape->count, 3u);
}

// The fast reader's check takes what parse_json takes, but for nesting past kJsonRecordDepth and
// a number whose double is out of range either way; and it counts a root array's elements apart
// from the array's own room.
TEST(JsonMemory, TheStrictCheckTakesWhatTheParserTakesButTwoForms) {
    const std::string deepest =
        std::string(kJsonRecordDepth, '[') + std::string(kJsonRecordDepth, ']');
    const std::string deeper = "[" + deepest + "]";
    struct Case {
        std::string text;
        bool parsed;   // by parse_json
        bool checked;  // by the check
    } cases[] = {
        {"[1,2,{\"a\":[]},\"x\"]", true, true},
        {"{\"a\":1,\"a\":2}", true, true},
        {" 7 ", true, true},
        {"-0", true, true},
        {"18446744073709551616", true, true},
        {"-9223372036854775809", true, true},
        {"4.9e-324", true, true},
        {"\"\\ud83d\\ude00\xC3\xA9\"", true, true},
        {deepest, true, true},
        {"", false, false},
        {"[", false, false},
        {"[1,]", false, false},
        {"01", false, false},
        {"\"\\ud800\"", false, false},
        {"\"\xC0\xAF\"", false, false},
        {"[] x", false, false},
        {"1e400", false, false},
        {deeper, true, false},
        {"1e-400", true, false},
        {"[0, -1e-400]", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(parse_json(c.text).ok(), c.parsed);
        EXPECT_EQ(check_json_strictly(c.text).has_value(), c.checked);
    }
    const std::optional<JsonTreeSize> size = check_json_strictly(R"([{"a":"x"},[]])");
    ASSERT_TRUE(size.has_value());
    const std::size_t element =
        json_memory::kObjectBytes + json_memory::member_bytes(1) + json_memory::string_bytes(1);
    EXPECT_EQ(size->element_bytes, element);
    EXPECT_EQ(size->tree_bytes, json_memory::kArrayBytes + json_memory::storage_bytes<Json>(4) +
                                    element + json_memory::kArrayBytes);
}

// A call's message: "-0" is the integer 0 in the message and among the arguments, and the
// double -0.0 inside an argument's value, as in a reply. Every other number has its reply form.
TEST(JsonMemory, ACallsArgumentsWrittenMinusZero) {
    auto call = parse_json_call(
        R"({"id":-0,"args":{"n":-0,"f":-0.0,"e":-0e0,"record":{"n":-0,"list":[-0]},)"
        R"("list":[-0],"u":7,"i":-7,"big":18446744073709551616,"one":1.0}})");
    ASSERT_TRUE(call.ok()) << call.error();
    const Json& args = (*call)["args"];
    auto integer_zero = [](const Json& v) { return v.is_number_integer() && v.get<int>() == 0; };
    auto minus_zero = [](const Json& v) {
        return v.is_number_float() && v.get<double>() == 0.0 && std::signbit(v.get<double>());
    };
    EXPECT_TRUE(integer_zero((*call)["id"]));
    EXPECT_TRUE(integer_zero(args["n"]));
    for (const Json* v : {&args["f"], &args["e"], &args["record"]["n"], &args["record"]["list"][0],
                          &args["list"][0]}) {
        EXPECT_TRUE(minus_zero(*v)) << v->dump();
    }
    EXPECT_TRUE(args["u"].is_number_unsigned());
    EXPECT_TRUE(args["i"].is_number_integer() && args["i"].get<int>() == -7);
    EXPECT_TRUE(args["big"].is_number_float());
    EXPECT_TRUE(args["one"].is_number_float());
    // A reply keeps "-0" a double everywhere.
    auto reply = parse_json(R"({"n":-0})");
    ASSERT_TRUE(reply.ok());
    EXPECT_TRUE(minus_zero((*reply)["n"]));
}

}  // namespace
}  // namespace vorn::client
