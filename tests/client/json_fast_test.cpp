// The fast reader against the tree path, over one table of bodies: where the fast reader takes
// a body, its records must write the very reply the tree path's records write; where it
// declines, the tree path answers alone. Either way the reading as the client does it (fast,
// else tree) must give the tree path's reply or error text byte for byte.
#include "json_fast.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json_cases.hpp"
#include "settings_samples.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_read.hpp"
#include "vorn/client/json_write.hpp"

namespace vorn::client {
namespace {

using test::fill;

struct Outcome {
    bool fast_taken = false;
    std::string client;  // fast, else tree: the reply, or "error: " and the text
    std::string tree;    // the tree path alone
};

template <class T, class Read, class Fast, class Write>
Outcome compare(std::string body, Read read, Fast fast, Write write) {
    auto tree_text = [&](const std::string& text) -> std::string {
        auto value = parse_json(text);
        if (!value) return "error: Failed to read JSON: " + value.error();
        Result<T> record = read(*value);
        if (!record) return "error: " + record.error();
        return write(*record);
    };
    Outcome out;
    out.tree = tree_text(body);
    std::string copy = body;
    if (auto taken = fast(copy)) {
        out.fast_taken = true;
        out.client = write(*taken);
    } else {
        out.client = tree_text(copy);
    }
    EXPECT_EQ(copy, body) << "the fast reader changed the body";
    return out;
}

Outcome users(std::string body) {
    return compare<std::vector<User>>(
        std::move(body), [](const Json& v) { return json_read_list<User>(v); },
        [](std::string& b) { return json_fast_read_list<User>(b); }, json_write_list<User>);
}

Outcome triggers(std::string body) {
    return compare<std::vector<Trigger>>(
        std::move(body), [](const Json& v) { return json_read_list<Trigger>(v); },
        [](std::string& b) { return json_fast_read_list<Trigger>(b); }, json_write_list<Trigger>);
}

Outcome server_info(std::string body) {
    return compare<ServerInfo>(
        std::move(body), [](const Json& v) { return json_read_record<ServerInfo>(v); },
        [](std::string& b) { return json_fast_read_record<ServerInfo>(b); },
        json_write_reply<ServerInfo>);
}

Outcome status(std::string body) {
    return compare<VornServerStatus>(
        std::move(body), [](const Json& v) { return json_read_record<VornServerStatus>(v); },
        [](std::string& b) { return json_fast_read_record<VornServerStatus>(b); },
        json_write_reply<VornServerStatus>);
}

std::string user(std::string_view members) {
    return fill(R"({"id":@id,"email":"a@b.c","display_name":"A")" + std::string(members) + "}");
}

std::string trigger_at(std::string_view created_at) {
    return fill(R"([{"id":@id,"name":"n","event":"push","depot":null,"path_glob":"*.c",)"
                R"("action":"notify","enabled":true,"created_by":"me","created_at":)") +
           std::string(created_at) + "}]";
}

std::string info_uptime(std::string_view uptime) {
    return R"({"version":"1.2","uptime_secs":)" + std::string(uptime) +
           R"(,"hostname":"h","disk":{"total":10,"free":4,"used":6,"mount":"/"}})";
}

std::string status_rate(std::string_view rate) {
    std::string tuning = test::kSampleTuningBodyObject;
    const std::string_view sample = "0.25";
    tuning.replace(tuning.find(sample), sample.size(), rate);
    return R"({"version":"2","active":true,"online":false,"config_revision":"r7","auth":)" +
           std::string(test::kSampleAuthBodyObject) + R"(,"tuning":)" + tuning + "}";
}

struct Case {
    const char* name;
    std::function<Outcome(std::string)> read;
    std::string body;
    bool fast;  // whether the fast reader is to take it
};

std::vector<Case> cases() {
    const std::string u = user(R"(,"status":"active")");
    return {
        // Clean reads.
        {"empty list", users, "[]", true},
        {"one user", users, "[" + u + "]", true},
        {"white space around", users, " \r\n\t[ " + u + " ]\n ", true},
        {"white space after each read string", users,
         fill("[{\"id\" : @id \r\n, \"email\" :\"e\"\t,\"display_name\": \"d\" ,"
              "\"status\":\"active\"\n}]"),
         true},
        {"members in another order", users,
         fill(R"([{"status":"denied","display_name":"D","email":"e","id":@id}])"), true},
        {"unknown members of every kind", users,
         "[" +
             user(R"(,"status":"pending","x":[1,-2.5e3,{"y":null}],"z":{"a":[]},"t":true,)"
                  R"("f":false,"n":null,"s":"\u00e9\n\"","big":18446744073709551616)") +
             "]",
         true},
        {"a repeated member keeps its last value", users,
         "[" + user(R"(,"status":"active","status":"disabled")") + "]", true},
        {"escaped key", users,
         fill(R"([{"\u0069d":@id,"email":"e","display_name":"d","st\u0061tus":"active"}])"), true},
        {"strings with escapes", users,
         fill(R"([{"id":@id,"email":"a\"b\\c\/d\b\f\n\r\t","display_name":)"
              R"("\u00e9\u4e2d\ud83d\ude00 \u0000 \u001f \u007f \u2028","status":"active"}])"),
         true},
        {"UTF-8 text", users,
         fill("[{\"id\":@id,\"email\":\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\","
              "\"display_name\":\"\xE2\x80\xA8\",\"status\":\"active\"}]"),
         true},
        {"upper-case identifier", users,
         R"([{"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","email":"e","display_name":"d",)"
         R"("status":"active"}])",
         true},
        {"deep but allowed unknown member", users,
         "[" + user(R"(,"status":"active","deep":)" + std::string(60, '[') + std::string(60, ']')) +
             "]",
         true},

        // Forms the tree takes and the fast reader leaves to it.
        {"status as a one-member object", users, "[" + user(R"(,"status":{"active":null})") + "]",
         false},
        {"user in the array form", users, fill(R"([[@id,"e","d","pending"]])"), false},
        {"unknown member nested past the fast reader's depth", users,
         "[" +
             user(R"(,"status":"active","deep":)" + std::string(110, '[') + std::string(110, ']')) +
             "]",
         false},

        // Reading errors.
        {"missing field", users, fill(R"([{"id":@id,"email":"e","status":"active"}])"), false},
        {"missing id", users, R"([{"email":"e","display_name":"d","status":"active"}])", false},
        {"wrong type", users, "[" + user(R"(,"status":5)") + "]", false},
        {"null field", users, "[" + user(R"(,"status":null)") + "]", false},
        {"unknown variant", users, "[" + user(R"(,"status":"gone")") + "]", false},
        {"not a UUID", users,
         R"([{"id":"67e55044","email":"e","display_name":"d","status":"active"}])", false},
        {"not a list", users, u, false},
        {"null element", users, "[" + u + ",null]", false},
        {"bad member after a repeated good one", users,
         "[" + user(R"(,"status":"active","status":7)") + "]", false},
        {"bad member before a repeated good one", users,
         "[" + user(R"(,"status":7,"status":"active")") + "]", false},

        // Syntax errors, anywhere.
        {"empty body", users, "", false},
        {"HTML", users, "<html></html>", false},
        {"trailing characters", users, "[] x", false},
        {"trailing value", users, "[][]", false},
        {"unterminated", users, "[" + u, false},
        {"trailing comma", users, "[" + u + ",]", false},
        {"missing comma", users, "[" + u + " " + u + "]", false},
        {"byte-order mark", users, "\xEF\xBB\xBF[]", false},
        {"zero byte after the value", users, std::string("[]\0x", 4), false},
        {"invalid UTF-8 in a string", users,
         "[" + user(",\"status\":\"active\",\"x\":\"\xFF\"") + "]", false},
        {"overlong UTF-8", users, "[" + user(",\"status\":\"active\",\"x\":\"\xC0\xAF\"") + "]",
         false},
        {"raw control character in a string", users,
         "[" + user(",\"status\":\"active\",\"x\":\"a\x01z\"") + "]", false},
        {"raw control character in a read field", users,
         fill("[{\"id\":@id,\"email\":\"a\x01z\",\"display_name\":\"d\",\"status\":\"active\"}]"),
         false},
        {"raw line feed in a read field", users,
         fill("[{\"id\":@id,\"email\":\"e\",\"display_name\":\"a\nb\",\"status\":\"active\"}]"),
         false},
        {"raw tab in a string", users, "[" + user(",\"status\":\"act\tive\"") + "]", false},
        {"lone surrogate", users, "[" + user(R"(,"status":"active","x":"\ud800")") + "]", false},
        {"bad escape", users, "[" + user(R"(,"status":"active","x":"\q")") + "]", false},
        {"leading zero in an unknown member", users,
         "[" + user(R"(,"status":"active","x":01)") + "]", false},
        {"bare minus in an unknown member", users, "[" + user(R"(,"status":"active","x":-)") + "]",
         false},
        {"plus sign in an unknown member", users, "[" + user(R"(,"status":"active","x":+1)") + "]",
         false},
        {"number without digits after the point", users,
         "[" + user(R"(,"status":"active","x":1.)") + "]", false},
        {"overflowing number in an unknown member", users,
         "[" + user(R"(,"status":"active","x":1e400)") + "]", false},
        {"broken literal in an unknown member", users,
         "[" + user(R"(,"status":"active","x":tru)") + "]", false},
        {"literal run on", users, "[" + user(R"(,"status":"active","x":truex)") + "]", false},
        {"null misspelt", users, "[" + user(R"(,"status":"active","x":nul)") + "]", false},
        {"nesting past the limit", users,
         "[" +
             user(R"(,"status":"active","deep":)" + std::string(200, '[') + std::string(200, ']')) +
             "]",
         false},
        {"key that is no string", users, R"([{id:1}])", false},

        // Signed integers at the edges.
        {"i64 largest", triggers, trigger_at("9223372036854775807"), true},
        {"i64 smallest", triggers, trigger_at("-9223372036854775808"), true},
        {"i64 zero", triggers, trigger_at("0"), true},
        {"i64 above the range", triggers, trigger_at("9223372036854775808"), false},
        {"i64 below the range", triggers, trigger_at("-9223372036854775809"), false},
        {"i64 minus zero", triggers, trigger_at("-0"), false},
        {"i64 given a whole float", triggers, trigger_at("1.0"), false},
        {"i64 given an exponent", triggers, trigger_at("1e2"), false},
        {"i64 given a string", triggers, trigger_at("\"5\""), false},

        // Unsigned integers at the edges.
        {"u64 largest", server_info, info_uptime("18446744073709551615"), true},
        {"u64 zero", server_info, info_uptime("0"), true},
        {"u64 above the range", server_info, info_uptime("18446744073709551616"), false},
        {"u64 negative", server_info, info_uptime("-1"), false},
        {"u64 minus zero", server_info, info_uptime("-0"), false},
        {"u64 given a float", server_info, info_uptime("5.5"), false},
        {"server info without disk", server_info,
         R"({"version":"1","uptime_secs":3,"hostname":"h"})", true},
        {"server info with null disk", server_info,
         R"({"version":"1","uptime_secs":3,"hostname":"h","disk":null})", true},
        {"server info as a list", server_info, "[]", false},

        // Floats, maps and nested records.
        {"settings", status, status_rate("0.25"), true},
        {"f64 minus zero", status, status_rate("-0"), true},
        {"f64 from an integer", status, status_rate("5"), true},
        {"f64 from a large integer", status, status_rate("18446744073709551617"), true},
        {"f64 smallest subnormal", status, status_rate("4.9e-324"), true},
        {"f64 largest", status, status_rate("1.7976931348623157e308"), true},
        {"f64 rounding", status, status_rate("0.30000000000000004441"), true},
        {"f64 overflowing", status, status_rate("1e309"), false},
        {"f64 given a string", status, status_rate("\"0.5\""), false},
        {"map with a repeated key", status,
         status_rate("0.5").replace(status_rate("0.5").find(R"("a":true)"), 8,
                                    R"("a":true,"a":false)"),
         true},
        {"map with a bad value", status,
         status_rate("0.5").replace(status_rate("0.5").find(R"("a":true)"), 8, R"("a":1)"), false},
    };
}

TEST(JsonFastRead, AgreesWithTheTreePathOverEveryBody) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        Outcome out = c.read(c.body);
        EXPECT_EQ(out.client, out.tree);
        EXPECT_EQ(out.fast_taken, c.fast) << out.tree;
    }
}

// The reader needs room after the text; a body without it is given some and keeps its bytes.
TEST(JsonFastRead, BodyWithoutSpareRoomKeepsItsContent) {
    std::string body = "[" + user(R"(,"status":"active")") + "]";
    body.shrink_to_fit();
    const std::string before = body;
    auto list = json_fast_read_list<User>(body);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].email, "a@b.c");
    EXPECT_EQ(body, before);
}

}  // namespace
}  // namespace vorn::client
