// The fast reader against the tree path, over one table of bodies: where the fast reader takes
// a body, its records must write the very reply the tree path's records write; where it
// declines, the tree path answers alone. Either way the reading as the client does it (fast,
// else tree) must give the tree path's reply or error text byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/fast.hpp"
#include "json_cases.hpp"
#include "settings_samples.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_read.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::Result;

namespace vorn::client {
namespace {

using test::fill;

struct Outcome {
    bool fast_taken = false;
    // Holds the reply text, or "error: " followed by the reader's message, so that a success and a
    // failure compare as plain strings against tree.
    std::string client;  // fast, else tree: the reply, or "error: " and the text
    // The reference result. The test requires client to equal it byte for byte in every case,
    // whether or not the fast reader took the body.
    std::string tree;    // the tree path alone
};

// T is the record type. Read turns a parsed Json into Result<T>. Fast takes the body by non-const
// reference and returns something that tests false when it declines and dereferences to a T when
// it takes the body. Write renders a T as reply text.
template <class T, class Read, class Fast, class Write>
Outcome compare(std::string body, Read read, Fast fast, Write write) {
    // This replays the tree path in three stages: parse, read, write. A parse failure gets the
    // extra "Failed to read JSON: " prefix and a read failure does not, so the exact error text
    // from each stage is part of what must match.
    auto tree_text = [&](const std::string& text) -> std::string {
        auto value = parse_json(text);
        if (!value) return "error: Failed to read JSON: " + value.error();
        Result<T> record = read(*value);
        if (!record) return "error: " + record.error();
        return write(*record);
    };
    Outcome out;
    // The tree result is computed from the untouched body before the fast reader sees any copy of
    // it.
    out.tree = tree_text(body);
    // The fast reader needs a mutable string. Handing it a copy keeps body intact for the check
    // below.
    std::string copy = body;
    // When the fast reader declines, the tree path reads that same copy, just as the client would.
    // If the fast reader had altered the copy, the fallback reply would differ from tree.
    if (auto taken = fast(copy)) {
        out.fast_taken = true;
        out.client = write(*taken);
    } else {
        // Decline path: client's text comes from the tree reading of the copy, so a declined body
        // must still yield tree's exact reply or error.
        out.client = tree_text(copy);
    }
    // The reader may need room after the text, but whatever it does, the bytes of the body must
    // come back as they were.
    EXPECT_EQ(copy, body) << "the fast reader changed the body";
    return out;
}

// This binds compare for a list of R, using the list reader, the list fast reader and the list
// writer. The lambdas wrap the reader templates so they can be passed as objects.
// json_write_list<R> is passed directly as a function.
template <class R>
Outcome list_of(std::string body) {
    return compare<std::vector<R>>(
        std::move(body), [](const Json& v) { return json_read_list<R>(v); },
        [](std::string& b) { return json_fast_read_list<R>(b); }, json_write_list<R>);
}

// Same as list_of for a single record. It uses the record readers and the reply writer instead of
// the list ones.
template <class R>
Outcome record_of(std::string body) {
    return compare<R>(
        std::move(body), [](const Json& v) { return json_read_record<R>(v); },
        [](std::string& b) { return json_fast_read_record<R>(b); }, json_write_reply<R>);
}

// Each shorthand is a pointer to one instantiation. It converts to the
// std::function<Outcome(std::string)> that Case and Sample hold.
const auto users = list_of<User>;
const auto triggers = list_of<Trigger>;
const auto server_info = record_of<ServerInfo>;
const auto status = record_of<VornServerStatus>;

// Builds one User object with fixed id, email and display_name. The extra members are pasted in
// verbatim before the closing brace, so they must begin with a comma. The @id marker is passed
// through fill.
std::string user(std::string_view members) {
    return fill(R"({"id":@id,"email":"a@b.c","display_name":"A")" + std::string(members) + "}");
}

// Builds a one-element Trigger list whose last member, created_at, is pasted in raw. The i64 cases
// can put any token there, even a string or a float. The "trigger" sample strips the outer
// brackets with substr(1, size - 2) to get a lone object.
std::string trigger_at(std::string_view created_at) {
    return fill(R"([{"id":@id,"name":"n","event":"push","depot":null,"path_glob":"*.c",)"
                R"("action":"notify","enabled":true,"created_by":"me","created_at":)") +
           std::string(created_at) + "}]";
}

// Builds a ServerInfo object with uptime_secs pasted in raw for the u64 edge cases. It includes a
// nested disk record, so the fast reader must also read a record inside a record.
std::string info_uptime(std::string_view uptime) {
    return R"({"version":"1.2","uptime_secs":)" + std::string(uptime) +
           R"(,"hostname":"h","disk":{"total":10,"free":4,"used":6,"mount":"/"}})";
}

// A body together with the reader to run on it. The name is passed to SCOPED_TRACE so that a
// failure names its case.
struct Case {
    std::string name;
    std::function<Outcome(std::string)> read;
    std::string body;
    // Compared against Outcome::fast_taken. This is false for each body the fast reader must hand
    // to the tree path, which includes every body that ends in an error.
    bool fast;  // whether the fast reader is to take it
};

// A body of each record type the fast reader reads, as its replies carry it, each taken.
struct Sample {
    // Also used as the prefix of each case name built from this sample in broken_samples.
    const char* name;
    std::function<Outcome(std::string)> read;
    std::string body;
};

// One well-formed body per record type the fast reader handles. The test runs each with fast set
// to true, and broken_samples breaks each of them. The users body puts ",\n " between its elements
// so white space between records is covered.
std::vector<Sample> samples() {
    return {
        {"users", users,
         "[" + user(R"(,"status":"active")") + ",\n " + user(R"(,"status":"denied")") + "]"},
        {"groups", list_of<Group>, fill(R"([{"id":@id,"name":"g","sync_scope":"source"}])")},
        {"depots", list_of<Depot>,
         fill(R"([{"id":@id,"name":"d","depot_type":"stream","vorn_repo":"r"}])")},
        {"permissions", list_of<PermissionInfo>,
         fill(R"([{"id":@id,"principal_kind":"user","principal_id":@id,"depot":@id,)"
              R"("level":"write","path":"/a","deny":true}])")},
        {"triggers", triggers, trigger_at("5")},
        {"registrations", list_of<Registration>,
         fill(R"([{"id":@id,"email":"e","display_name":"d","created_ip":"10.0.0.1"}])")},
        {"denied addresses", list_of<DeniedIp>,
         R"([{"ip":"10.0.0.2","reason":null,"denied_at":-3}])"},
        {"audit rows", list_of<AuditRow>,
         R"([{"ts":1,"actor":"a","action":"x","target":"t","detail":null,"ip":"::1"}])"},
        {"service token rows", list_of<ServiceTokenRow>,
         R"([{"id":"t","name":"n","created_by":"me","created_at":1,"expires_at":2,)"
         R"("revoked":false}])"},
        {"user", record_of<User>, user(R"(,"status":"pending")")},
        {"depot", record_of<Depot>, fill(R"({"id":@id,"name":"d","vorn_repo":null})")},
        {"trigger", record_of<Trigger>, trigger_at("-7").substr(1, trigger_at("-7").size() - 2)},
        {"service token", record_of<ServiceToken>,
         R"({"id":"t","name":"n","token":"s3cr3t","expires_at":9})"},
        {"server info", server_info, info_uptime("7")},
        {"shared stores", record_of<SharedStores>, R"({"output":"/srv"})"},
        {"server status", status, test::status_with_rate("0.25")},
    };
}

// Where each token of a JSON text ends: after each structural character, string, number and
// literal. The text must be valid JSON.
std::vector<std::size_t> token_ends(std::string_view text) {
    // Offsets just past each token, with white space skipped and given no entry. For example, `[1,
    // "a"]` gives 1, 2, 3, 7, 8.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '"') {
            // A backslash skips the byte after it, so an escaped quote does not end the string.
            // The loop has no bound, which is why the text must be valid JSON with a closing
            // quote.
            for (++i; text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            // This steps past the closing quote, so the recorded end falls just after the string.
            ++i;
        } else if (std::string_view("{}[]:,").find(c) != std::string_view::npos) {
            ++i;
        } else {
            // A number or literal runs until white space, a structural character or the end of the
            // text.
            while (i < text.size() &&
                   std::string_view(" \n\r\t{}[]:,").find(text[i]) == std::string_view::npos) {
                ++i;
            }
        }
        ends.push_back(i);
    }
    return ends;
}

// Each sample broken after each of its tokens, by bytes the on-demand reader can pass over
// when it skips a value or reads one by its raw token. The fast reader must decline them all.
std::vector<Case> broken_samples() {
    // The pieces inserted at each token end. Each piece is made of structure, a comma or a string
    // that a skipping reader could pass over without noticing.
    static constexpr std::string_view kBreaks[] = {":}", ":]", ":", "]", "}", ",", " \"x\"", "{"};
    std::vector<Case> out;
    for (const Sample& sample : samples()) {
        // The last offset is the end of the text, so each piece is also tried as trailing bytes
        // after the whole value.
        for (std::size_t at : token_ends(sample.body)) {
            for (std::string_view piece : kBreaks) {
                std::string body = sample.body;
                body.insert(at, piece);
                // Only bodies that parse_json rejects are kept. Every kept case is therefore a
                // syntax error, and the tree result for it is an error text.
                if (parse_json(body)) continue;  // a value in an empty list: no break
                // The case name records the sample, the inserted piece and the byte offset, so a
                // failing break can be rebuilt by hand.
                out.push_back({std::string(sample.name) + ": `" + std::string(piece) +
                                   "` after byte " + std::to_string(at),
                               sample.read, std::move(body), false});
            }
        }
    }
    return out;
}

// Hand-written cases grouped by kind. The fast flag states whether the fast reader must take the
// body or leave it to the tree path.
std::vector<Case> cases() {
    // A complete active user, reused whole in the list cases and as the non-list body in "not a
    // list".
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
        {"a repeated identifier keeps its last value", users,
         R"([{"id":"b1b1b1b1-2222-4333-8444-555555555555","email":"e","display_name":"d",)"
         R"("status":"active","id":"67e55044-10b1-426f-9247-bb680e5fe0c8"}])",
         true},
        {"a repeated member spelt with an escape keeps its last value", users,
         "[" + user(R"(,"status":"active","st\u0061tus":"pending")") + "]", true},
        {"minus zero in an unknown member", users, "[" + user(R"(,"status":"active","x":-0)") + "]",
         true},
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
        {"colon and brace after a read string", users,
         R"([{"id":"b1b1b1b1-2222-4333-8444-555555555555","email":"a":},"display_name":"b",)"
         R"("status":"active"}])",
         false},
        {"colon and brace after a group's name", list_of<Group>,
         fill(R"([{"id":@id,"name":"g":},"sync_scope":"full"}])"), false},
        {"colon and brace after a registration's email", list_of<Registration>,
         fill(R"([{"id":@id,"email":"a":},"display_name":"b","created_ip":null}])"), false},
        {"colon and brace after an identifier", users,
         fill(R"([{"id":@id:},"email":"e","display_name":"d","status":"active"}])"), false},
        {"colon and brace between records", users, "[" + u + ":}," + u + "]", false},
        {"broken member inside an unknown object", users,
         "[" + user(R"(,"status":"active","x":{"a":"b":}})") + "]", false},
        {"broken member inside an unknown list", users,
         "[" + user(R"(,"status":"active","x":["a":]})") + "]", false},
        {"key without a value in an unknown object", users,
         "[" + user(R"(,"status":"active","x":{"a"}})") + "]", false},
        {"zero byte inside a read string", users,
         fill(R"([{"id":@id,"email":"a)") + '\0' + R"(b","display_name":"d","status":"active"}])",
         false},
        {"invalid UTF-8 in a read string", users,
         fill("[{\"id\":@id,\"email\":\"a\xFFz\",\"display_name\":\"d\",\"status\":\"active\"}]"),
         false},
        {"UTF-8 surrogate in a read string", users,
         fill("[{\"id\":@id,\"email\":\"\xED\xA0\x80\",\"display_name\":\"d\","
              "\"status\":\"active\"}]"),
         false},
        {"UTF-8 past U+10FFFF in a read string", users,
         fill("[{\"id\":@id,\"email\":\"\xF4\x90\x80\x80\",\"display_name\":\"d\","
              "\"status\":\"active\"}]"),
         false},
        {"UTF-8 cut short at a read string's end", users,
         fill("[{\"id\":@id,\"email\":\"a\xC3\",\"display_name\":\"d\",\"status\":\"active\"}]"),
         false},
        {"invalid UTF-8 in a key", users, "[" + user(",\"status\":\"active\",\"\xFF\":1") + "]",
         false},
        {"invalid UTF-8 between members", users,
         "[" + user(",\"status\":\"active\",\xC2\xA0\"x\":1") + "]", false},
        {"form feed between members", users, "[" + user(",\"status\":\"active\",\f\"x\":1") + "]",
         false},
        {"lone trailing surrogate", users, "[" + user(R"(,"status":"active","x":"\udc00")") + "]",
         false},
        {"leading surrogate before another escape", users,
         "[" + user(R"(,"status":"active","x":"\ud800\u0041")") + "]", false},
        {"leading surrogate at a string's end", users,
         "[" + user(R"(,"status":"active","x":"a\ud83d")") + "]", false},
        {"lone surrogate in a read string", users,
         fill(R"([{"id":@id,"email":"\ud800","display_name":"d","status":"active"}])"), false},
        {"short unicode escape", users, "[" + user(R"(,"status":"active","x":"\u12")") + "]",
         false},
        {"underflowing number in an unknown member", users,
         "[" + user(R"(,"status":"active","x":1e-400)") + "]", false},
        {"comma after the value", users, "[] ,", false},
        {"white space only", users, " \n", false},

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
        {"a repeated record member keeps its last value", server_info,
         R"({"version":"1","uptime_secs":3,"hostname":"h","disk":null,)"
         R"("disk":{"total":1,"free":1,"used":0,"mount":"/"}})",
         true},
        {"a repeated record member may end as null", server_info,
         R"({"version":"1","uptime_secs":3,"hostname":"h",)"
         R"("disk":{"total":1,"free":1,"used":0,"mount":"/"},"disk":null})",
         true},
        {"broken member inside a nested record", server_info,
         R"({"version":"1","uptime_secs":3,"hostname":"h",)"
         R"("disk":{"total":1,"free":1,"used":0,"mount":"/":}})",
         false},
        {"server info as a list", server_info, "[]", false},

        // Floats, maps and nested records.
        {"settings", status, test::status_with_rate("0.25"), true},
        {"f64 minus zero", status, test::status_with_rate("-0"), true},
        {"f64 from an integer", status, test::status_with_rate("5"), true},
        {"f64 from a large integer", status, test::status_with_rate("18446744073709551617"), true},
        {"f64 smallest subnormal", status, test::status_with_rate("4.9e-324"), true},
        {"f64 largest", status, test::status_with_rate("1.7976931348623157e308"), true},
        {"f64 rounding", status, test::status_with_rate("0.30000000000000004441"), true},
        {"f64 overflowing", status, test::status_with_rate("1e309"), false},
        {"f64 given a string", status, test::status_with_rate("\"0.5\""), false},
        {"map with a repeated key", status,
         test::status_with_rate("0.5").replace(test::status_with_rate("0.5").find(R"("a":true)"), 8,
                                               R"("a":true,"a":false)"),
         true},
        {"map with a bad value", status,
         test::status_with_rate("0.5").replace(test::status_with_rate("0.5").find(R"("a":true)"), 8,
                                               R"("a":1)"),
         false},
    };
}

// Joins the hand-written cases, every sample (each expected to be taken) and every broken sample
// (each expected to be declined). For each body, the client result must equal the tree result byte
// for byte, and fast_taken must match the expectation.
TEST(JsonFastRead, AgreesWithTheTreePathOverEveryBody) {
    // The samples and broken samples are appended to these, so a single loop covers all three
    // sets.
    std::vector<Case> all = cases();
    // Samples are not part of cases(), so each one is added here with fast set to true.
    for (Sample& sample : samples()) {
        all.push_back({std::string("sample of ") + sample.name, sample.read, sample.body, true});
    }
    // The broken cases were built with fast set to false, so the fast reader must decline every
    // one of them.
    for (Case& c : broken_samples()) all.push_back(std::move(c));
    for (const Case& c : all) {
        // Puts the case name on any failing expectation below.
        SCOPED_TRACE(c.name);
        Outcome out = c.read(c.body);
        // This holds whether the fast reader took the body or not. When it declined, client came
        // from the tree path run on the fast reader's copy.
        EXPECT_EQ(out.client, out.tree);
        // On a mismatch, the tree result is printed so the failure shows what the tree path made
        // of the body.
        EXPECT_EQ(out.fast_taken, c.fast) << out.tree;
    }
}

// The reader needs room after the text; a body without it is given some and keeps its bytes.
TEST(JsonFastRead, BodyWithoutSpareRoomKeepsItsContent) {
    // A one-user list in the same form as the "one user" case, read directly through
    // json_fast_read_list.
    std::string body = "[" + user(R"(,"status":"active")") + "]";
    // This requests a capacity equal to the size, leaving little or no room after the text for the
    // reader.
    body.shrink_to_fit();
    // A saved copy for comparison, since the reader takes body by non-const reference and may grow
    // it.
    const std::string before = body;
    auto list = json_fast_read_list<User>(body);
    // The read must still succeed even though the string may have had to be given room first.
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    // The email comes from the user helper, which confirms a field was actually read through the
    // grown string.
    EXPECT_EQ((*list)[0].email, "a@b.c");
    // Whatever room the reader added, the visible content must be unchanged.
    EXPECT_EQ(body, before);
}

}  // namespace
}  // namespace vorn::client
