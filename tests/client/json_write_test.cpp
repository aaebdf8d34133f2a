/*
 * Checks the client's JSON writer against exact expected text. The areas covered are shortest-form
 * doubles, string escaping (checked against a byte-by-byte reference), the reply writers for each
 * record type, sorted settings body objects, the key-sorting JsonBody request builder, and enum
 * words. Expected replies are built from two fixed ids and their text forms, so id formatting is
 * checked inside every record. One test relies on per-thread state: a buffer passed to
 * json_reuse_buffer is picked up by the next reply written on the same thread. That is why the
 * order of hand-back and write calls in that test matters.
 */
#include "vorn/client/json_write.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/body.hpp"
#include "json/float_text.hpp"
#include "settings_samples.hpp"

using namespace vorn::client;

namespace vorn::client {
namespace {

// 00010203-0405-0607-0809-0a0b0c0d0e0f
Uuid counting_id() {
    // Each byte equals its index, so the hex text reads 00 through 0f, matching kCountingId.
    Uuid id;
    for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
    return id;
}

// f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff: hex letters must come out in lower case.
Uuid high_id() {
    Uuid id;
    // The largest value is 0xF0 + 15 = 0xFF, so every byte fits and every pair of hex digits
    // starts with f.
    for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    return id;
}

// Expected text forms of the two ids, spliced into expected replies so a wrong dash position or
// wrong letter case fails every record test.
constexpr const char* kCountingId = "00010203-0405-0607-0809-0a0b0c0d0e0f";
constexpr const char* kHighId = "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff";

// Wraps the text in quotes with no escaping; it is only applied to id text, which has nothing that
// needs escaping.
std::string q(const std::string& s) {
    return "\"" + s + "\"";
}

// Appends to an empty buffer, so the result is exactly the number text and nothing else.
std::string f64(double value) {
    std::string out;
    json_append_f64(out, value);
    return out;
}

// ---- Floating values ---------------------------------------------------------------------

TEST(JsonWriteFloat, ShortestFormWithPlainAndScientificRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    // Each value is paired with its exact text. Integral values keep a trailing ".0" (100.0 gives
    // "100.0"). Plain notation is used from 1e-5 up to just below 1e16. Outside that range the
    // writer switches to scientific notation: positive exponents carry a plus sign ("1e+16") and
    // negative ones have no padding ("1e-6"). NaN and both infinities become null.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {123.456, "123.456"},
        {1234.5, "1234.5"},
        // Lowest plain exponent, and the first scientific one below it.
        {1e-5, "0.00001"},
        {1.2345e-5, "0.000012345"},
        {0.000123, "0.000123"},
        {1e-6, "1e-6"},
        {9.99e-6, "9.99e-6"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        // Highest plain exponent (zeros of the integer part written out), then scientific.
        {1e15, "1000000000000000.0"},
        {9007199254740992.0, "9007199254740992.0"},  // 2^53
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {1.5e300, "1.5e+300"},
        {-1e100, "-1e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::nan(""), "null"},
        {-std::nan(""), "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const auto& c : cases) {
        // Streaming the double into the message shows which case failed when several texts look
        // alike.
        EXPECT_EQ(f64(c.value), c.text) << "value " << c.value;
    }
}

TEST(JsonWriteFloat, EveryWrittenNumberReadsBackAsTheSameDouble) {
    // These values are the hard cases for shortest round-trip output: 0.1 + 0.2 differs from 0.3
    // in its last bit, 1e23 is not exactly representable, and 5e-324 is the smallest subnormal.
    std::vector<double> values = {0.3,       2.0 / 3.0, 1e-10 / 3.0, 1e22,          1e23, 5e-324,
                                  0.1 + 0.2, 4.35,      1e21,        123456789.125, 0.07};
    // The sweep steps the exponent by 7 across the whole double range. At the ends, 10^-330
    // underflows to zero and 10^310 overflows to infinity; the check below drops those.
    for (int e = -330; e <= 310; e += 7) {
        values.push_back(std::pow(10.0, e) * 1.2345678912345678);
        values.push_back(-std::pow(10.0, e) / 7.0);
    }
    for (double value : values) {
        // Infinities would be written as null, which cannot be read back as a number. Zeros from
        // underflow are left out because the first test already pins their text.
        if (!std::isfinite(value) || value == 0.0) continue;
        std::string text = f64(value);
        // No whitespace may appear, so the output is a single JSON number token.
        ASSERT_EQ(text.find_first_of(" \t\n"), std::string::npos) << text;
        double back = std::strtod(text.c_str(), nullptr);
        // The check compares bit patterns rather than using ==, so a last-bit rounding slip or a
        // lost sign on the value fails the test.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

// ---- Strings -----------------------------------------------------------------------------

TEST(JsonWriteString, EscapesQuoteBackslashAndControlBytesOnly) {
    struct Case {
        std::string text;
        std::string json;
    } cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"", R"("\"")"},
        {"\\", R"("\\")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x0b", R"("\u000b")"},
        {"\x1a", R"("\u001a")"},
        {"\x1f", R"("\u001f")"},
        {" ", R"(" ")"},
        {"/", R"("/")"},
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // é stays as its two UTF-8 bytes
        {"\xff\xfe", "\"\xff\xfe\""},        // bytes that are not UTF-8 pass unchanged too
        {"Ann \"The\" O\\Hara\nline\ttab", R"("Ann \"The\" O\\Hara\nline\ttab")"},
        {"ab\x01"
         "cd\"ef",
         R"("ab\u0001cd\"ef")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_string(c.text), c.json) << c.json;
    }
}

// The writer skips plain bytes a word at a time: every byte value, at every place in and
// around a word, beside bytes whose borrow could be taken for a match, comes out as the plain
// byte-by-byte rule writes it, and the measured length is the written one.
TEST(JsonWriteString, EveryByteAtEveryOffsetAsTheByteRuleWritesIt) {
    // Reference writer: checks one byte at a time with no word-level skipping, wrapping the result
    // in quotes the same way json_string does.
    const auto by_rule = [](std::string_view text) {
        std::string out = "\"";
        for (char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte >= 0x20) {
                out += c;
            } else {
                static constexpr char kShort[] = {'b', 't', 'n', 0, 'f', 'r'};
                if (byte >= 0x08 && byte <= 0x0D && kShort[byte - 0x08] != 0) {
                    out += '\\';
                    out += kShort[byte - 0x08];
                } else {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                }
            }
        }
        return out + "\"";
    };
    // Neighbours one above a sought byte, or with the high bit set, are where a borrow shows.
    const unsigned char neighbours[] = {'a', 0x21, 0x23, 0x5D, 0x80, 0xFF, 0x20, '"', 0x1F};
    // This gives 256 byte values × 9 neighbours × 19 positions = 43,776 strings. ASSERT stops at
    // the first mismatch so one fault does not flood the log.
    for (int value = 0; value < 256; ++value) {
        for (unsigned char neighbour : neighbours) {
            // A 19-byte string is not a multiple of 4 or 8 bytes, so the sought byte is placed at
            // word starts, in the middle of words, at word ends, and in a short tail.
            for (std::size_t at = 0; at < 19; ++at) {
                std::string text(19, static_cast<char>(neighbour));
                text[at] = static_cast<char>(value);
                const std::string expected = by_rule(text);
                ASSERT_EQ(json_string(text), expected) << "byte " << value << " at " << at;
                ASSERT_EQ(json_string_length(text), expected.size()) << "byte " << value;
            }
        }
    }
}

TEST(JsonWriteString, AppendsAfterWhatTheBufferHolds) {
    std::string out = "[1,";
    // The existing "[1," must stay in front; the string is appended, not written over the buffer.
    json_append_string(out, "a\nb");
    EXPECT_EQ(out, R"([1,"a\nb")");
}

// ---- Reply writers -----------------------------------------------------------------------

TEST(JsonWriteReply, EmptyListsAreEmptyArrays) {
    // std::function lets the different list-writer instantiations sit in one vector. Each one is
    // given an empty vector and must write "[]".
    std::vector<std::function<std::string()>> writers = {
        [] { return json_write_list<User>({}); },
        [] { return json_write_list<Group>({}); },
        [] { return json_write_list<Depot>({}); },
        [] { return json_write_list<PermissionInfo>({}); },
        [] { return json_write_list<Trigger>({}); },
        [] { return json_write_list<Registration>({}); },
        [] { return json_write_list<DeniedIp>({}); },
        [] { return json_write_list<AuditRow>({}); },
        [] { return json_write_list<ServiceTokenRow>({}); },
    };
    for (const auto& write : writers) EXPECT_EQ(write(), "[]");
}

// A buffer handed back is what the next reply on the thread fills (with nothing of the old text
// left in it); one that grew past 1 MiB is freed instead of kept.
TEST(JsonWriteReply, AHandedBackBufferIsReusedUnlessItIsLarge) {
    const std::vector<User> small = {{counting_id(), "a@example.org", "A", UserStatus::Active}};
    // The expected text is taken before any buffer is handed back, so it comes from a fresh
    // buffer.
    const std::string expected = json_write_list<User>(small);

    // Three copies make this buffer larger than a one-user reply, so the next reply fits into it
    // without growing.
    std::string first = json_write_list<User>({small[0], small[0], small[0]});
    const char* kept = first.data();
    json_reuse_buffer(std::move(first));
    std::string second = json_write_list<User>(small);
    EXPECT_EQ(second, expected);
    // Getting the same data pointer back shows the handed-back allocation was reused, not merely
    // that the text matches.
    EXPECT_EQ(second.data(), kept);

    // 20,000 users with 40-byte emails push the reply well past 1 MiB; the ASSERT below confirms
    // this before anything depends on it.
    std::vector<User> many(20'000,
                           {counting_id(), std::string(40, 'e'), "Someone", UserStatus::Active});
    std::string large = json_write_list<User>(many);
    ASSERT_GT(large.capacity(), std::size_t{1} << 20);
    // The large buffer is handed back first and the small one after it. The capacity check on the
    // third reply then shows the large buffer was not the one used.
    json_reuse_buffer(std::move(large));
    json_reuse_buffer(std::move(second));
    std::string third = json_write_list<User>(small);
    EXPECT_EQ(third, expected);
    EXPECT_LT(third.capacity(), std::size_t{1} << 20);  // the small buffer, not the large one
}

TEST(JsonWriteReply, DepotWithoutRepositoryWritesNullAfterItsType) {
    // An absent repository is written as null, and it comes last, after depot_type.
    Depot depot{counting_id(), "main", DepotType::Static, std::nullopt};
    EXPECT_EQ(json_write_reply<Depot>(depot),
              std::string(R"({"id":")") + kCountingId +
                  R"(","name":"main","depot_type":"static","vorn_repo":null})");
}

TEST(JsonWriteReply, ListOfTwoDepotsKeepsListOrder) {
    // The list order is kept even though high_id would sort after counting_id. An empty repository
    // string writes "" rather than null, so empty and absent stay distinct.
    std::vector<Depot> depots = {
        {high_id(), "zeta", DepotType::Stream, std::string("repo-z")},
        {counting_id(), "alpha", DepotType::Static, std::string("")},
    };
    EXPECT_EQ(json_write_list<Depot>(depots),
              std::string(R"([{"id":")") + kHighId +
                  R"(","name":"zeta","depot_type":"stream","vorn_repo":"repo-z"},{"id":")" +
                  kCountingId + R"(","name":"alpha","depot_type":"static","vorn_repo":""}])");
}

TEST(JsonWriteReply, GroupsWriteTheirScopeWord) {
    // Only the id and name are set; the default scope comes out as "full".
    Group defaulted;
    defaulted.id = counting_id();
    defaulted.name = "devs";
    Group binaries{high_id(), "artists", SyncScope::Binaries};
    Group source{high_id(), "coders", SyncScope::Source};
    EXPECT_EQ(json_write_list<Group>({defaulted, binaries, source}),
              std::string(R"([{"id":")") + kCountingId +
                  R"(","name":"devs","sync_scope":"full"},{"id":")" + kHighId +
                  R"(","name":"artists","sync_scope":"binaries"},{"id":")" + kHighId +
                  R"(","name":"coders","sync_scope":"source"}])");
}

TEST(JsonWriteReply, UsersWriteEveryStatusWordAndEscapedNames) {
    // The first name mixes every kind of escape with a raw two-byte UTF-8 pair and a 0x01 byte.
    // The expected text splits raw literals around the \x bytes, because a raw literal cannot hold
    // escapes.
    std::vector<User> users = {
        {counting_id(), "a@example.com", "Ann \"A\" \\ B\nC\tD caf\xc3\xa9 \x01",
         UserStatus::Pending},
        {counting_id(), "b@example.com", "", UserStatus::Disabled},
        {counting_id(), "c@example.com", "C", UserStatus::Denied},
        {counting_id(), "d@example.com", "D", UserStatus::Active},
    };
    std::string id = q(kCountingId);
    EXPECT_EQ(json_write_list<User>(users),
              "[{\"id\":" + id +
                  R"(,"email":"a@example.com","display_name":"Ann \"A\" \\ B\nC\tD caf)"
                  "\xc3\xa9"
                  R"( \u0001","status":"pending"},)"
                  "{\"id\":" +
                  id +
                  R"(,"email":"b@example.com","display_name":"","status":"disabled"},)"
                  "{\"id\":" +
                  id +
                  R"(,"email":"c@example.com","display_name":"C","status":"denied"},)"
                  "{\"id\":" +
                  id + R"(,"email":"d@example.com","display_name":"D","status":"active"}])");
    EXPECT_EQ(
        json_write_reply<User>(users[3]),
        "{\"id\":" + id + R"(,"email":"d@example.com","display_name":"D","status":"active"})");
}

TEST(JsonWriteReply, PermissionsWriteDefaultsAndEveryKey) {
    // Path and deny are left at their defaults, which write as null and false.
    PermissionInfo defaulted;
    defaulted.id = counting_id();
    defaulted.principal_kind = "group";
    defaulted.principal_id = high_id();
    defaulted.depot = counting_id();
    defaulted.level = "read";
    // Copying defaulted first means path and deny are the only members that differ between the two
    // objects.
    PermissionInfo denied = defaulted;
    denied.path = "/art/**";
    denied.deny = true;
    std::string a = q(kCountingId);
    std::string b = q(kHighId);
    EXPECT_EQ(json_write_list<PermissionInfo>({defaulted, denied}),
              "[{\"id\":" + a + R"(,"principal_kind":"group","principal_id":)" + b +
                  ",\"depot\":" + a + R"(,"level":"read","path":null,"deny":false},)" +
                  "{\"id\":" + a + R"(,"principal_kind":"group","principal_id":)" + b +
                  ",\"depot\":" + a + R"(,"level":"read","path":"/art/**","deny":true}])");
}

TEST(JsonWriteReply, TriggerWithNegativeTimeAndMissingDepot) {
    // A negative created_at must keep its minus sign, and the missing depot is written as null.
    Trigger trigger{counting_id(),
                    "notify",
                    "push",
                    std::nullopt,
                    std::string("src/*.c"),
                    "webhook https://example.com/hook",
                    true,
                    "admin@example.com",
                    -1234567890123};
    std::string expected = "{\"id\":" + q(kCountingId) +
                           R"(,"name":"notify","event":"push","depot":null,"path_glob":"src/*.c",)"
                           R"("action":"webhook https://example.com/hook","enabled":true,)"
                           R"("created_by":"admin@example.com","created_at":-1234567890123})";
    EXPECT_EQ(json_write_reply<Trigger>(trigger), expected);

    // All other fields keep their defaults, so the output pins the empty strings, false, 0 and the
    // null path_glob.
    Trigger minimal;
    minimal.id = high_id();
    minimal.depot = "main";
    EXPECT_EQ(json_write_list<Trigger>({minimal}),
              "[{\"id\":" + q(kHighId) +
                  R"(,"name":"","event":"","depot":"main","path_glob":null,"action":"",)"
                  R"("enabled":false,"created_by":"","created_at":0}])");
}

TEST(JsonWriteReply, RegistrationsDeniedIpsAndAuditRows) {
    EXPECT_EQ(
        json_write_list<Registration>({{counting_id(), "n@example.com", "New", std::nullopt},
                                       {high_id(), "m@example.com", "M", std::string("10.0.0.1")}}),
        "[{\"id\":" + q(kCountingId) +
            R"(,"email":"n@example.com","display_name":"New","created_ip":null},)" +
            "{\"id\":" + q(kHighId) +
            R"(,"email":"m@example.com","display_name":"M","created_ip":"10.0.0.1"}])");

    // A negative denied_at and a null versus a present reason, in the same list.
    EXPECT_EQ(json_write_list<DeniedIp>({{"::1", std::nullopt, 1700000000},
                                         {"10.0.0.2", std::string("brute force"), -1}}),
              R"([{"ip":"::1","reason":null,"denied_at":1700000000},)"
              R"({"ip":"10.0.0.2","reason":"brute force","denied_at":-1}])");

    // The rows use both ends of the int64 range. The minimum is written as -9223372036854775808,
    // whose magnitude has no positive int64. The detail text is JSON itself but is still written
    // as an escaped string, not nested as an object.
    EXPECT_EQ(json_write_list<AuditRow>(
                  {{std::numeric_limits<std::int64_t>::min(), "root", "login", std::nullopt,
                    std::nullopt, std::nullopt},
                   {std::numeric_limits<std::int64_t>::max(), "a", "delete_user", std::string("u1"),
                    std::string("{\"x\":1}"), std::string("fe80::1")}}),
              R"([{"ts":-9223372036854775808,"actor":"root","action":"login","target":null,)"
              R"("detail":null,"ip":null},)"
              R"({"ts":9223372036854775807,"actor":"a","action":"delete_user","target":"u1",)"
              R"("detail":"{\"x\":1}","ip":"fe80::1"}])");
}

TEST(JsonWriteReply, ServiceTokensAndSharedStores) {
    EXPECT_EQ(json_write_reply<ServiceToken>({"tok-1", "ci", "secret-value", 0}),
              R"({"id":"tok-1","name":"ci","token":"secret-value","expires_at":0})");
    EXPECT_EQ(json_write_list<ServiceTokenRow>(
                  {{"tok-1", "ci", "admin", 10, -20, true}, {"tok-2", "nightly", "", 0, 0, false}}),
              R"([{"id":"tok-1","name":"ci","created_by":"admin","created_at":10,)"
              R"("expires_at":-20,"revoked":true},)"
              R"({"id":"tok-2","name":"nightly","created_by":"","created_at":0,)"
              R"("expires_at":0,"revoked":false}])");
    // The output member is named "output", and its newline is escaped as \n.
    EXPECT_EQ(json_write_reply<SharedStores>({"line 1\nline 2"}), R"({"output":"line 1\nline 2"})");
}

TEST(JsonWriteReply, ServerInfoWithAndWithoutDisk) {
    ServerInfo without{"1.2.3", 42, "host-a", std::nullopt};
    EXPECT_EQ(json_write_reply<ServerInfo>(without),
              R"({"version":"1.2.3","uptime_secs":42,"hostname":"host-a","disk":null})");

    // The uint64 maximum must print as 18446744073709551615, the full unsigned value, never as a
    // negative number. The disk value is written as a nested object.
    ServerInfo with{"1.2.3", std::numeric_limits<std::uint64_t>::max(), "host-b",
                    DiskInfo{std::numeric_limits<std::uint64_t>::max(), 1, 0, "/srv/vorn"}};
    EXPECT_EQ(json_write_reply<ServerInfo>(with),
              R"({"version":"1.2.3","uptime_secs":18446744073709551615,"hostname":"host-b",)"
              R"("disk":{"total":18446744073709551615,"free":1,"used":0,"mount":"/srv/vorn"}})");
}

// ---- Settings records --------------------------------------------------------------------

using test::sample_auth;
using test::sample_tuning;

TEST(JsonWriteSettings, TuningBodyIsSortedAtEveryLevel) {
    EXPECT_EQ(json_write_body_object(sample_tuning()), test::kSampleTuningBodyObject);
}

TEST(JsonWriteSettings, TuningBodyMapKeysAreBytesAndEscaped) {
    // Unset optionals write null, empty lists write [], and the empty lock_store_mode writes "".
    // The quote inside a map key is escaped, and a NaN rate becomes null.
    VornTuningConfig tuning;
    tuning.public_services["\xc3\xa9t\xc3\xa9"] = true;  // a first byte above 0x7F sorts after "z"
    tuning.public_services["z"] = false;
    tuning.forwarded_rpcs.emplace();
    (*tuning.forwarded_rpcs)["x\"y"] = true;
    tuning.unknown_user_agent_sample_rate = std::nan("");
    // Keys are sorted across the whole record, not kept in declaration order: forwarded_rpcs comes
    // first and user_agent_patterns last.
    EXPECT_EQ(json_write_body_object(tuning),
              R"({"forwarded_rpcs":{"x\"y":true},"forwarded_timeouts":null,)"
              R"("lock_store_mode":"","presigned_url_denied_content_types":[],)"
              R"("presigned_url_extra_content_types":[],)"
              R"("public_services":{"z":false,")"
              "\xc3\xa9t\xc3\xa9"
              R"(":true},)"
              R"("quic_connection_inflight_limit":null,)"
              R"("quic_internal_connection_inflight_limit":null,)"
              R"("quic_internal_permit_timeout_ms":null,)"
              R"("quic_internal_stream_message_limit":null,)"
              R"("quic_permit_timeout_ms":null,"quic_stream_message_limit":null,)"
              R"("unknown_user_agent_sample_rate":null,"user_agent_patterns":[]})");
}

TEST(JsonWriteSettings, AuthBodyIsSorted) {
    EXPECT_EQ(json_write_body_object(sample_auth()), test::kSampleAuthBodyObject);
}

TEST(JsonWriteSettings, StatusReplyKeepsDeclarationOrderInsideTheSettings) {
    // Unlike json_write_body_object, the status reply writes auth and tuning members in
    // declaration order; compare the sorted tuning text in the test above.
    VornServerStatus status{"2.0.1", true, false, "rev-7", sample_auth(), sample_tuning()};
    EXPECT_EQ(json_write_reply<VornServerStatus>(status),
              R"({"version":"2.0.1","active":true,"online":false,"config_revision":"rev-7",)"
              R"("auth":{"jwt_issuer":["https://id.example.com","https://other.example.com"],)"
              R"("jwt_audience":[],"jwks_endpoint":"","permission_claim":"perm",)"
              R"("resource_claim":"res","resource_id_claim":"rid",)"
              R"("resource_id_template":"vorn:{id}","resource_wildcard":"*",)"
              R"("identity_claim":"sub","baseline_access":"denied"},)"
              R"("tuning":{"quic_stream_message_limit":100,)"
              R"("quic_connection_inflight_limit":null,)"
              R"("quic_permit_timeout_ms":18446744073709551615,)"
              R"("quic_internal_stream_message_limit":null,)"
              R"("quic_internal_connection_inflight_limit":0,)"
              R"("quic_internal_permit_timeout_ms":null,)"
              R"("presigned_url_extra_content_types":["text/plain"],)"
              R"("presigned_url_denied_content_types":[],)"
              R"("public_services":{"a":true,"b":false},"forwarded_rpcs":null,)"
              R"("forwarded_timeouts":{"keepalive":30,"z":null},)"
              R"("user_agent_patterns":["vorn/*","vorn-cli/*"],)"
              R"("unknown_user_agent_sample_rate":0.25,"lock_store_mode":"local"}})");
}

TEST(JsonWriteSettings, SampleRateForms) {
    // Each rate is checked only as one member of the full tuning body.
    struct Case {
        double rate;
        const char* text;
    } cases[] = {{0.1, "0.1"},           {1.0, "1.0"},
                 {0.0, "0.0"},           {1e-7, "1e-7"},
                 {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"}};
    for (const auto& c : cases) {
        VornTuningConfig tuning;
        tuning.unknown_user_agent_sample_rate = c.rate;
        std::string body = json_write_body_object(tuning);
        // The trailing comma pins the whole value, so "0.1" cannot match the front of a longer
        // number. The comma is there because user_agent_patterns sorts after this key.
        std::string member = std::string(R"("unknown_user_agent_sample_rate":)") + c.text + ",";
        EXPECT_NE(body.find(member), std::string::npos) << body;
    }
}

// ---- Request bodies ----------------------------------------------------------------------

TEST(JsonBodyOrder, CreateUserMembersComeOutSorted) {
    // Members are added in any order; finish writes them sorted by key, and values are escaped the
    // same way json_string escapes them.
    std::string body = JsonBody()
                           .string("email", "ann@example.com")
                           .string("display_name", "Ann \"A\"")
                           .string("password", "p\\w")
                           .boolean("is_admin", false)
                           .boolean("must_change_password", true)
                           .finish();
    EXPECT_EQ(body, R"({"display_name":"Ann \"A\"","email":"ann@example.com","is_admin":false,)"
                    R"("must_change_password":true,"password":"p\\w"})");
}

TEST(JsonBodyOrder, GrantMembersComeOutSortedWithNullPath) {
    // to_string turns the ids into text; a nullopt path is still written, as null.
    std::string body = JsonBody()
                           .string("principal_kind", "user")
                           .string("principal_id", to_string(high_id()))
                           .string("depot_id", to_string(counting_id()))
                           .string("level", "write")
                           .optional_string("path", std::nullopt)
                           .boolean("deny", false)
                           .finish();
    EXPECT_EQ(body, std::string(R"({"deny":false,"depot_id":")") + kCountingId +
                        R"(","level":"write","path":null,"principal_id":")" + kHighId +
                        R"(","principal_kind":"user"})");
}

TEST(JsonBodyOrder, KeysCompareAsUnsignedBytesPrefixFirst) {
    // A key that is a prefix of another sorts first ("depot" before "depot_id"). Byte order puts
    // 'Z' (0x5A) before 'z' (0x7A) before 0xC3, and the empty key sorts before all others.
    EXPECT_EQ(JsonBody().raw("depot_id", "1").raw("depot", "2").finish(),
              R"({"depot":2,"depot_id":1})");
    EXPECT_EQ(JsonBody().raw("\xc3\xa9", "1").raw("z", "2").raw("Z", "3").finish(),
              "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}");
    EXPECT_EQ(JsonBody().raw("", "0").raw("a", "1").finish(), R"({"":0,"a":1})");
}

TEST(JsonBodyOrder, EmptyBodyAndOptionalMembers) {
    // With no members, finish writes just the braces.
    EXPECT_EQ(JsonBody().finish(), "{}");
    EXPECT_EQ(JsonBody().optional_i64("ttl_secs", std::nullopt).finish(), R"({"ttl_secs":null})");
    EXPECT_EQ(JsonBody().optional_i64("ttl_secs", -5).finish(), R"({"ttl_secs":-5})");
    EXPECT_EQ(JsonBody()
                  .optional_string("password", std::string("s"))
                  .optional_string("email", std::nullopt)
                  .finish(),
              R"({"email":null,"password":"s"})");
    // An empty string that is present writes "", never null.
    EXPECT_EQ(JsonBody().optional_string("email", std::string("")).finish(), R"({"email":""})");
}

TEST(JsonBodyOrder, RepeatedKeyKeepsItsLastValue) {
    // A repeated key keeps only its last value and appears once, in its sorted place.
    EXPECT_EQ(JsonBody().string("name", "old").boolean("b", true).string("name", "new").finish(),
              R"({"b":true,"name":"new"})");
}

TEST(JsonBodyOrder, SettingsBodiesNestTheSortedRecord) {
    VornAuthConfig auth = sample_auth();
    // raw inserts the already-written object unquoted, so the nested settings text appears
    // verbatim.
    std::string auth_body = JsonBody()
                                .string("config_revision", "rev-7")
                                .raw("auth", json_write_body_object(auth))
                                .finish();
    EXPECT_EQ(auth_body,
              R"({"auth":)" + json_write_body_object(auth) + R"(,"config_revision":"rev-7"})");

    std::string tuning_body = JsonBody()
                                  .raw("tuning", json_write_body_object(sample_tuning()))
                                  .string("config_revision", "rev-7")
                                  .finish();
    // rfind at position 0 is a prefix test. config_revision sorts ahead of tuning despite being
    // added second, and the nested object starts with forwarded_rpcs, its first sorted key.
    EXPECT_EQ(tuning_body.rfind(R"({"config_revision":"rev-7","tuning":{"forwarded_rpcs":)", 0), 0u)
        << tuning_body;
}

TEST(JsonEnumWord, WordsInDeclarationOrder) {
    // Each enumerator maps to one lower-case word; these are the words the reply writers emit for
    // status, depot type and scope.
    EXPECT_EQ(json_enum_word(UserStatus::Active), "active");
    EXPECT_EQ(json_enum_word(UserStatus::Pending), "pending");
    EXPECT_EQ(json_enum_word(UserStatus::Disabled), "disabled");
    EXPECT_EQ(json_enum_word(UserStatus::Denied), "denied");
    EXPECT_EQ(json_enum_word(DepotType::Static), "static");
    EXPECT_EQ(json_enum_word(DepotType::Stream), "stream");
    EXPECT_EQ(json_enum_word(SyncScope::Full), "full");
    EXPECT_EQ(json_enum_word(SyncScope::Source), "source");
    EXPECT_EQ(json_enum_word(SyncScope::Binaries), "binaries");
}

}  // namespace
}  // namespace vorn::client
