// The `auth` and `tuning` command arguments, and the key lookup that every argument shares.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/json.hpp"
#include "vorn/commands/args.hpp"

using namespace vorn::client;

namespace vorn::commands {
namespace {

// Each reader's error names this command; the tests rebuild the expected full text from it with
// wrapped().
constexpr std::string_view kApplyAuth = "vorn_server_apply_auth";
constexpr std::string_view kApplyTuning = "vorn_server_apply_tuning";

// A complete auth record with all ten members; jwks_endpoint and most claims are empty strings,
// which the reader takes as they are (jwks_endpoint reads back as "").
const char* const kAuth =
    R"({"jwt_issuer":["https://id.example"],"jwt_audience":["vorn"],"jwks_endpoint":"",)"
    R"("permission_claim":"","resource_claim":"","resource_id_claim":"","resource_id_template":"",)"
    R"("resource_wildcard":"","identity_claim":"sub","baseline_access":"denied"})";

// Members only, without the braces, so tuning_call and tuning_with can append more members before
// closing the object; the other tuning members are left out and read as absent, as
// quic_stream_message_limit reading nullopt shows.
const char* const kTuningRequired =
    R"("presigned_url_extra_content_types":[],"presigned_url_denied_content_types":[],)"
    R"("public_services":{"admin_service":true},"user_agent_patterns":[],)"
    R"("unknown_user_agent_sample_rate":0.1,"lock_store_mode":"local")";

// On a parse failure the test is marked failed with the text and an empty Json is returned, so the
// test goes on to a failing expectation instead of using a missing value.
Payload payload(std::string_view text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return Payload{parsed ? std::move(parsed).value() : Json()};
}

// The payload the page sends: the three texts, then the record under its key.
Payload call_with(std::string_view key, std::string_view value) {
    // The value is spliced in as raw JSON text, so any form can be tried: call_with("auth",
    // "null") yields {"server":…,"token":"t","configRevision":"r1","auth":null}.
    return payload(
        std::string(R"({"server":"https://vorn.example","token":"t","configRevision":"r1",")") +
        std::string(key) + "\":" + std::string(value) + "}");
}

Payload tuning_call(std::string_view members) {
    // An empty members string adds nothing and no stray comma; otherwise the members follow the
    // required ones after a comma.
    std::string value = std::string("{") + kTuningRequired;
    if (!members.empty()) value += "," + std::string(members);
    return call_with("tuning", value + "}");
}

// A success becomes "(read)", so a case expected to fail but read shows that plainly in the
// mismatch message instead of reading an error that is not there.
std::string auth_error(const Payload& p) {
    auto read = read_auth_argument(kApplyAuth, "auth", p);
    return read ? "(read)" : read.error();
}

std::string tuning_error(const Payload& p) {
    auto read = read_tuning_argument(kApplyTuning, "tuning", p);
    return read ? "(read)" : read.error();
}

// Builds the same text as invalid_args (checked in the next test), so each case states only the
// reader's own reason.
std::string wrapped(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

TEST(SettingsArgs, InvalidArgsText) {
    EXPECT_EQ(
        invalid_args("auth", "vorn_server_apply_auth", "missing field `jwt_issuer`"),
        "invalid args `auth` for command `vorn_server_apply_auth`: missing field `jwt_issuer`");
}

TEST(SettingsArgs, FindArgument) {
    // "Token" is capitalised to show that lookup does not fold case; "ttlSecs" is present with a
    // null value.
    const Payload p = payload(R"({"server":"s","Token":"t","ttlSecs":null})");
    auto server = find_argument("list_users", "server", p);
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(*server.value(), "s");
    // A null member is there; the reader of the argument's kind decides about it.
    auto ttl = find_argument("set_user_token_ttl", "ttlSecs", p, false);
    ASSERT_TRUE(ttl.ok());
    ASSERT_NE(ttl.value(), nullptr);
    EXPECT_TRUE(ttl.value()->is_null());
    // Keys are matched exactly.
    EXPECT_EQ(find_argument("list_users", "token", p).error(),
              "command list_users missing required key token");
    // An optional key that is absent is not an error: the result is ok and the pointer is null.
    auto optional = find_argument("update_user", "email", p, false);
    ASSERT_TRUE(optional.ok());
    EXPECT_EQ(optional.value(), nullptr);
    // A payload that is not an object has no members.
    for (const char* text : {"[\"server\"]", "\"server\"", "null", "{}"}) {
        // An array, a string, null and an empty object all give the same missing-key text as an
        // object that lacks the key.
        EXPECT_EQ(find_argument("list_users", "server", payload(text)).error(),
                  "command list_users missing required key server")
            << text;
    }
    // Bytes carry no keys at all, for optional arguments too.
    const Payload bytes = Bytes{'{', '}'};
    // A bytes payload fails with its own text, whether the key is required or not.
    for (bool required : {true, false}) {
        EXPECT_EQ(find_argument("list_users", "server", bytes, required).error(),
                  "command list_users expected a value for key server but the IPC call used a "
                  "bytes payload");
    }
}

TEST(SettingsArgs, ReadsTheRecordsUnchanged) {
    const Payload p = call_with("auth", kAuth);
    // Kept to compare after reading: the reader must leave the payload's members unchanged.
    const Payload before = p;  // NOLINT(performance-unnecessary-copy-initialization): to compare
    auto auth = read_auth_argument(kApplyAuth, "auth", p);
    ASSERT_TRUE(auth.ok()) << auth.error();
    EXPECT_EQ(auth->jwt_issuer, std::vector<std::string>{"https://id.example"});
    EXPECT_EQ(auth->identity_claim, "sub");
    EXPECT_EQ(auth->jwks_endpoint, "");
    EXPECT_EQ(p, before);  // the invocation's arguments stay as they were

    // The record may also be a ten-element array in field order; its last element is
    // baseline_access.
    auto array = read_auth_argument(
        kApplyAuth, "auth",
        call_with("auth", R"([[],[],"e","p","r","ri","rt","w","i","reachable"])"));
    ASSERT_TRUE(array.ok()) << array.error();
    EXPECT_EQ(array->baseline_access, "reachable");

    // Integer 1 reads as the double 1.0; "Lock_store_mode" differs in case, so it is an unknown
    // member and ignored like "surplus", leaving lock_store_mode at "local"; a null inside
    // forwarded_timeouts is kept as an entry with no value.
    auto tuning = read_tuning_argument(
        kApplyTuning, "tuning",
        tuning_call(R"("unknown_user_agent_sample_rate":1,)"
                    R"("quic_permit_timeout_ms":2,"forwarded_timeouts":{"keepalive":null},)"
                    R"("Lock_store_mode":5,"surplus":[1,2,3])"));
    ASSERT_TRUE(tuning.ok()) << tuning.error();
    EXPECT_EQ(tuning->unknown_user_agent_sample_rate, 1.0);
    EXPECT_EQ(tuning->quic_permit_timeout_ms, 2u);
    EXPECT_EQ(tuning->quic_stream_message_limit, std::nullopt);
    ASSERT_TRUE(tuning->forwarded_timeouts.has_value());
    ASSERT_EQ(tuning->forwarded_timeouts->count("keepalive"), 1u);
    EXPECT_EQ(tuning->forwarded_timeouts->at("keepalive"), std::nullopt);
    EXPECT_EQ(tuning->lock_store_mode, "local");

    // An absent forwarded_timeouts and an explicit null both read as nullopt, not as an empty map.
    for (const char* members : {"", R"("forwarded_timeouts":null)"}) {
        auto none = read_tuning_argument(kApplyTuning, "tuning", tuning_call(members));
        ASSERT_TRUE(none.ok()) << members;
        EXPECT_EQ(none->forwarded_timeouts, std::nullopt) << members;
    }
}

TEST(SettingsArgs, AuthFailures) {
    // One correctly typed value per field position, two arrays then eight strings; array_of cycles
    // through them, so array_of(11) repeats the first array as its eleventh element.
    const std::vector<std::string> ten = {R"([])", R"([])", R"("")", R"("")", R"("")",
                                          R"("")", R"("")", R"("")", R"("")", R"("")"};
    auto array_of = [&](std::size_t n) {
        std::string s = "[";
        for (std::size_t i = 0; i < n; ++i) s += (i ? "," : "") + ten[i % ten.size()];
        return s + "]";
    };
    struct Case {
        Payload payload;
        std::string reason;
    };
    // The first four cases fail in the key lookup (missing key, key "Auth" in the wrong case,
    // array payload, bytes); the rest fail in the record reader. A string holding JSON is not
    // parsed again. In the case with jwt_issuer as a string, baseline_access is also missing, yet
    // the type error on jwt_issuer is what gets reported.
    const std::vector<Case> cases = {
        {payload(R"({"server":"s","token":"t","configRevision":"r"})"),
         "command vorn_server_apply_auth missing required key auth"},
        {payload(R"({"Auth":{}})"), "command vorn_server_apply_auth missing required key auth"},
        {payload(R"(["auth"])"), "command vorn_server_apply_auth missing required key auth"},
        {Payload{Bytes{1, 2, 3}},
         "command vorn_server_apply_auth expected a value for key auth but the IPC call used a "
         "bytes payload"},
        {call_with("auth", "null"), "invalid type: null, expected struct VornAuthConfig"},
        {call_with("auth", R"("{\"jwt_issuer\":[]}")"),
         R"(invalid type: string "{\"jwt_issuer\":[]}", expected struct VornAuthConfig)"},
        {call_with("auth", "{}"), "missing field `jwt_issuer`"},
        {call_with("auth",
                   R"({"JWT_ISSUER":[],"jwt_audience":[],"jwks_endpoint":"","permission_claim":"",)"
                   R"("resource_claim":"","resource_id_claim":"","resource_id_template":"",)"
                   R"("resource_wildcard":"","identity_claim":"","baseline_access":""})"),
         "missing field `jwt_issuer`"},
        {call_with("auth",
                   R"({"jwt_issuer":"https://id.example","jwt_audience":[],"jwks_endpoint":"",)"
                   R"("permission_claim":"","resource_claim":"","resource_id_claim":"",)"
                   R"("resource_id_template":"","resource_wildcard":"","identity_claim":""})"),
         R"(invalid type: string "https://id.example", expected a sequence)"},
        {call_with("auth", array_of(9)),
         "invalid length 9, expected struct VornAuthConfig with 10 elements"},
        {call_with("auth", array_of(11)), "invalid length 11, expected fewer elements in array"},
        {call_with("auth", R"({"jwt_issuer":[],"jwt_audience":[null]})"),
         "invalid type: null, expected a string"},
    };
    // The case's reason is streamed in so that a failing case can be told apart in the output.
    for (const auto& c : cases) {
        EXPECT_EQ(auth_error(c.payload), wrapped("auth", kApplyAuth, c.reason)) << c.reason;
    }
}

TEST(SettingsArgs, TuningFailures) {
    // Fourteen well-typed elements plus a fifteenth; the length alone is refused, whatever that
    // extra element holds.
    auto fifteen = [] {
        std::string s = R"([null,null,null,null,null,null,[],[],{},null,null,[],0,"local")";
        return s + R"(,{"not":"read"}])";
    };
    struct Case {
        Payload payload;
        std::string reason;
    };
    // The lock_store_mode case repeats two required members with wrong types; the later duplicate
    // is the one read, and the error names the sequence given for lock_store_mode, not the array
    // given for public_services. For u64, -1 is an invalid value while 1.5 and "2" are invalid
    // types, so strings are not converted.
    const std::vector<Case> cases = {
        {tuning_call(R"("unknown_user_agent_sample_rate":null)"),
         "invalid type: null, expected f64"},
        {tuning_call(R"("public_services":null)"), "invalid type: null, expected a map"},
        {tuning_call(R"("public_services":{"a":null})"), "invalid type: null, expected a boolean"},
        {call_with("tuning", "{}"), "missing field `presigned_url_extra_content_types`"},
        {call_with("tuning", "[]"),
         "invalid length 0, expected struct VornTuningConfig with 14 elements"},
        {call_with("tuning", fifteen()), "invalid length 15, expected fewer elements in array"},
        {call_with("tuning", "7"), "invalid type: integer `7`, expected struct VornTuningConfig"},
        {tuning_call(R"("quic_connection_inflight_limit":-1)"),
         "invalid value: integer `-1`, expected u64"},
        {tuning_call(R"("quic_connection_inflight_limit":1.5)"),
         "invalid type: floating point `1.5`, expected u64"},
        {tuning_call(R"("quic_connection_inflight_limit":"2")"),
         R"(invalid type: string "2", expected u64)"},
        {tuning_call(R"("forwarded_timeouts":{"a":-1})"),
         "invalid value: integer `-1`, expected u64"},
        {tuning_call(R"("lock_store_mode":["local"],"public_services":[])"),
         "invalid type: sequence, expected a string"},
        {tuning_call(R"("user_agent_patterns":[1])"),
         "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tuning_error(c.payload), wrapped("tuning", kApplyTuning, c.reason)) << c.reason;
    }
}

// The arguments as the window and console-bridge read them out of the page's message text, by
// the reader of replies: a number inside a record takes its reply form, so "-0" there is the
// double -0.0, which no integer field takes; the record argument itself written "-0" is the
// integer 0, as every argument written so is.
Payload sent(std::string_view args) {
    // The whole message goes through parse_json_call and only its "args" member is kept; on a
    // parse failure an empty Json stands in, after the test is marked failed.
    auto message = parse_json_call(R"({"cmd":"x","args":)" + std::string(args) + "}");
    EXPECT_TRUE(message.ok()) << args;
    return Payload{message ? (*message)["args"] : Json()};
}

Payload sent_with(std::string_view key, std::string_view value) {
    return sent(
        std::string(R"({"server":"https://vorn.example","token":"t","configRevision":"r1",")") +
        std::string(key) + "\":" + std::string(value) + "}");
}

TEST(SettingsArgs, NumbersAsThePageWritesThem) {
    auto tuning_with = [](std::string_view member, std::string_view value) {
        return sent_with("tuning", std::string("{") + kTuningRequired + ",\"" +
                                       std::string(member) + "\":" + std::string(value) + "}");
    };
    // When read holds a value the number must read as that value; otherwise the reader must fail
    // with reason.
    struct Limit {
        const char* text;
        std::optional<std::uint64_t> read;  // or the reason
        const char* reason;
    } limits[] = {
        {"-0", std::nullopt, "invalid type: floating point `-0.0`, expected u64"},
        {"-0.0", std::nullopt, "invalid type: floating point `-0.0`, expected u64"},
        {"-0e0", std::nullopt, "invalid type: floating point `-0.0`, expected u64"},
        {"0", 0, nullptr},
        {"1e2", std::nullopt, "invalid type: floating point `100.0`, expected u64"},
        {"-1", std::nullopt, "invalid value: integer `-1`, expected u64"},
        {"18446744073709551615", 18446744073709551615u, nullptr},
        {"18446744073709551616", std::nullopt,
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
    };
    // "1e2" is refused even though it is whole, being a double; 18446744073709551615 is the
    // largest u64 and reads, while one more overflows into a double and is refused.
    for (const Limit& c : limits) {
        SCOPED_TRACE(c.text);
        auto read = read_tuning_argument(kApplyTuning, "tuning",
                                         tuning_with("quic_stream_message_limit", c.text));
        if (c.read) {
            ASSERT_TRUE(read.ok()) << read.error();
            EXPECT_EQ(read->quic_stream_message_limit, c.read);
        } else {
            EXPECT_EQ(read ? "(read)" : read.error(), wrapped("tuning", kApplyTuning, c.reason));
        }
    }
    // The f64 member takes integers and doubles alike; "-9223372036854775809", one below the
    // smallest 64-bit signed integer, still reads as a double.
    struct Rate {
        const char* text;
        double read;
    } rates[] = {
        {"-0", -0.0}, {"-0.0", -0.0}, {"0", 0.0},
        {"1", 1.0},   {"1e2", 100.0}, {"-9223372036854775809", -9223372036854775809.0},
    };
    for (const Rate& c : rates) {
        SCOPED_TRACE(c.text);
        auto read = read_tuning_argument(kApplyTuning, "tuning",
                                         tuning_with("unknown_user_agent_sample_rate", c.text));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(read->unknown_user_agent_sample_rate, c.read);
        // Needed because EXPECT_EQ treats -0.0 and 0.0 as equal; only the sign bit tells them
        // apart.
        EXPECT_EQ(std::signbit(read->unknown_user_agent_sample_rate), std::signbit(c.read));
    }
    // Replaces one member's value in kAuth: from just after "member": it skips the first
    // character, finds the closing quote or bracket, then cuts up to the next comma or brace. This
    // holds only for values like kAuth's, a string or a one-string array with no comma inside.
    auto auth_with = [](std::string_view member, std::string_view value) {
        std::string auth = kAuth;
        const std::string key = "\"" + std::string(member) + "\":";
        const std::size_t at = auth.find(key) + key.size();
        const std::size_t end = auth.find_first_of(",}", auth.find_first_of("\"]", at + 1) + 1);
        return sent_with("auth", auth.replace(at, end - at, value));
    };
    // Inside the record, "-0" reaches string, sequence, boolean and u64 fields as the double -0.0;
    // the argument itself written "-0" is the integer 0, while "-0.0" stays a double.
    struct Refused {
        std::string command;
        Payload payload;
        std::string key;
        std::string reason;
    } refused[] = {
        {std::string(kApplyAuth), auth_with("jwks_endpoint", "-0"), "auth",
         "invalid type: floating point `-0.0`, expected a string"},
        {std::string(kApplyAuth), auth_with("jwt_issuer", "[-0]"), "auth",
         "invalid type: floating point `-0.0`, expected a string"},
        {std::string(kApplyAuth), auth_with("jwt_issuer", "-0"), "auth",
         "invalid type: floating point `-0.0`, expected a sequence"},
        {std::string(kApplyAuth), auth_with("baseline_access", "0"), "auth",
         "invalid type: integer `0`, expected a string"},
        {std::string(kApplyAuth), sent_with("auth", "-0"), "auth",
         "invalid type: integer `0`, expected struct VornAuthConfig"},
        {std::string(kApplyAuth), sent_with("auth", "-0.0"), "auth",
         "invalid type: floating point `-0.0`, expected struct VornAuthConfig"},
        {std::string(kApplyTuning), tuning_with("public_services", R"({"a":-0})"), "tuning",
         "invalid type: floating point `-0.0`, expected a boolean"},
        {std::string(kApplyTuning), tuning_with("forwarded_timeouts", R"({"a":-0})"), "tuning",
         "invalid type: floating point `-0.0`, expected u64"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.reason);
        // The key chooses the reader, so both records' refusals share one table.
        const std::string got = c.key == "auth" ? auth_error(c.payload) : tuning_error(c.payload);
        EXPECT_EQ(got, wrapped(c.key, c.command, c.reason));
    }
    // The number forms decide nothing about the rest: the whole record still reads.
    auto whole = read_auth_argument(kApplyAuth, "auth", sent_with("auth", kAuth));
    ASSERT_TRUE(whole.ok()) << whole.error();
}

}  // namespace
}  // namespace vorn::commands
