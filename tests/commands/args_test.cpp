// Argument reading: every command's keys in their read order, and the kinds' texts.
//
// The table below is written by hand from the command interface, on purpose not derived from
// the production table: the two must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "harness.hpp"
#include "vorn/commands/handlers.hpp"

using namespace vorn::client;

namespace vorn::commands {
namespace {

using fixtures::call;
using fixtures::error;
using fixtures::Outcome;
using fixtures::reply;

// Each kind selects a valid sample, a wrong sample and the expectation text that appears in a
// refusal.
enum class Kind { Text, OptText, Uuid, Bool, OptI64, Auth, Tuning };

struct Key {
    const char* name;
    // Text is the default so table rows only spell out the other kinds.
    Kind kind = Kind::Text;
};

struct CommandKeys {
    const char* command;
    // Keys in the order the handler must read them; the ordering tests depend on this order.
    std::vector<Key> keys;
};

// Short aliases keep the table rows on few lines.
constexpr Kind T = Kind::Text, OT = Kind::OptText, U = Kind::Uuid, B = Kind::Bool,
               OI = Kind::OptI64, AUTH = Kind::Auth, TUNING = Kind::Tuning;

const std::vector<CommandKeys>& all_commands() {
    // A function-local static, built once on first use. Every row starts with server, but not
    // every row has token: connect takes email and password instead, and setup_status and trust
    // take only server.
    static const std::vector<CommandKeys> table = {
        {"add_member", {{"server"}, {"token"}, {"group", U}, {"user", U}}},
        {"approve_registration", {{"server"}, {"token"}, {"id", U}}},
        {"block_user", {{"server"}, {"token"}, {"id", U}}},
        {"connect", {{"server"}, {"email"}, {"password"}}},
        {"create_depot", {{"server"}, {"token"}, {"name"}, {"vornRepo", OT}}},
        {"create_group", {{"server"}, {"token"}, {"name"}}},
        {"create_trigger",
         {{"server"},
          {"token"},
          {"name"},
          {"event"},
          {"depot", OT},
          {"pathGlob", OT},
          {"action"},
          {"enabled", B}}},
        {"create_user",
         {{"server"},
          {"token"},
          {"email"},
          {"displayName"},
          {"password"},
          {"isAdmin", B},
          {"mustChangePassword", B}}},
        {"delete_depot", {{"server"}, {"token"}, {"id", U}}},
        {"delete_permission", {{"server"}, {"token"}, {"id", U}}},
        {"delete_trigger", {{"server"}, {"token"}, {"id", U}}},
        {"delete_user", {{"server"}, {"token"}, {"id", U}}},
        {"deny_registration", {{"server"}, {"token"}, {"id", U}}},
        {"grant",
         {{"server"},
          {"token"},
          {"principalKind"},
          {"principalId", U},
          {"depot", U},
          {"level"},
          {"path", OT},
          {"deny", B}}},
        {"issue_service_token", {{"server"}, {"token"}, {"name"}}},
        {"list_audit", {{"server"}, {"token"}}},
        {"list_denied_ips", {{"server"}, {"token"}}},
        {"list_depots", {{"server"}, {"token"}}},
        {"list_groups", {{"server"}, {"token"}}},
        {"list_members", {{"server"}, {"token"}, {"group", U}}},
        {"list_permissions", {{"server"}, {"token"}}},
        {"list_registrations", {{"server"}, {"token"}}},
        {"list_service_tokens", {{"server"}, {"token"}}},
        {"list_triggers", {{"server"}, {"token"}}},
        {"list_users", {{"server"}, {"token"}}},
        {"remove_denied_ip", {{"server"}, {"token"}, {"ip"}}},
        {"remove_member", {{"server"}, {"token"}, {"group", U}, {"user", U}}},
        {"revoke_service_token", {{"server"}, {"token"}, {"id"}}},
        {"revoke_user_tokens", {{"server"}, {"token"}, {"id", U}}},
        {"server_info", {{"server"}, {"token"}}},
        {"set_group_scope", {{"server"}, {"token"}, {"group", U}, {"scope"}}},
        {"set_trigger_enabled", {{"server"}, {"token"}, {"id", U}, {"enabled", B}}},
        {"set_user_token_ttl", {{"server"}, {"token"}, {"id", U}, {"ttlSecs", OI}}},
        {"setup_status", {{"server"}}},
        {"trust", {{"server"}}},
        {"update_user", {{"server"}, {"token"}, {"id", U}, {"email", OT}, {"password", OT}}},
        {"vorn_server_apply_auth", {{"server"}, {"token"}, {"configRevision"}, {"auth", AUTH}}},
        {"vorn_server_apply_tuning",
         {{"server"}, {"token"}, {"configRevision"}, {"tuning", TUNING}}},
        {"vorn_server_info", {{"server"}, {"token"}}},
        {"vorn_server_restart", {{"server"}, {"token"}}},
        {"vorn_shared_stores", {{"server"}, {"token"}}},
    };
    return table;
}

bool optional(Kind k) {
    // Only OptText and OptI64 read an absent key or null as none; every other kind requires a
    // value.
    return k == OT || k == OI;
}

Json valid_auth() {
    // An auth record that reads without error, used wherever the auth key must pass so that a
    // refusal can come only from another key.
    return Json::parse(R"({"jwt_issuer":["i"],"jwt_audience":[],"jwks_endpoint":"e",
        "permission_claim":"p","resource_claim":"r","resource_id_claim":"ri",
        "resource_id_template":"t","resource_wildcard":"*","identity_claim":"sub",
        "baseline_access":"read"})");
}

Json valid_tuning() {
    // A tuning record that reads without error; it leaves out forwarded_timeouts,
    // quic_permit_timeout_ms and other members, and still reads.
    return Json::parse(R"({"presigned_url_extra_content_types":[],
        "presigned_url_denied_content_types":[],"public_services":{},
        "user_agent_patterns":[],"unknown_user_agent_sample_rate":0.5,
        "lock_store_mode":"local"})");
}

Json with_members(Json record, const Json& members) {
    // update merges top-level members, replacing same-named ones. The record is taken by value, so
    // the caller's copy is untouched.
    record.update(members);
    return record;
}

// Gives a value each kind accepts. The server key gets the fake server's URL so any request a
// handler sent would be counted; other texts are "x". The final return is reached only for a Kind
// outside the enumerators.
Json valid_value(Kind k, const std::string& server_url, const char* key) {
    switch (k) {
        case T:
            return std::string(key) == "server" ? server_url : std::string("x");
        case OT:
            return "x";
        case U:
            return "00010203-0405-0607-0809-0a0b0c0d0e0f";
        case B:
            return true;
        case OI:
            return 5;
        case AUTH:
            return valid_auth();
        case TUNING:
            return valid_tuning();
    }
    return nullptr;
}

// A value of the wrong kind, and the reason it is refused with.
Json wrong_value(Kind k) {
    // Integer 7 is the wrong kind for all kinds but OptI64, which takes integers, so that kind
    // gets the string "7" instead.
    return k == OI ? Json("7") : Json(7);
}

std::string expectation(Kind k) {
    // The type names as the argument reader writes them; both text kinds share "a string".
    switch (k) {
        case T:
        case OT:
            return "a string";
        case U:
            return "a formatted UUID string";
        case B:
            return "a boolean";
        case OI:
            return "i64";
        case AUTH:
            return "struct VornAuthConfig";
        case TUNING:
            return "struct VornTuningConfig";
    }
    return "";
}

std::string wrong_reason(Kind k) {
    // For Bool this gives "invalid type: integer `7`, expected a boolean". For OptI64 it gives
    // "invalid type: string \"7\", expected i64".
    return std::string("invalid type: ") + (k == OI ? "string \"7\"" : "integer `7`") +
           ", expected " + expectation(k);
}

std::string invalid(const std::string& key, const std::string& command, const std::string& why) {
    // For key id of delete_user: "invalid args `id` for command `delete_user`: " followed by the
    // reason.
    return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

std::string missing(const std::string& key, const std::string& command) {
    // The reason repeats the names, e.g. "command list_users missing required key token" inside
    // the invalid-args wrapper.
    return invalid(key, command, "command " + command + " missing required key " + key);
}

// Every call in this fixture must be refused during reading, before any request is made.
class ArgumentOrder : public ::testing::Test {
  protected:
    // Every `server` names this server: a handler that sent anything would be seen.
    test::FakeServer server;

    // TearDown runs after each test body, so a request sent by any refused call fails that test.
    void TearDown() override { EXPECT_EQ(server.request_count(), 0u) << "a request was sent"; }

    // Keys before `k` valid, key `k` as given (or absent), keys after it all of a wrong kind:
    // only reading in order and stopping at the first failure names the right key.
    Json payload(const CommandKeys& c, std::size_t k, const Json* value_at_k) {
        // For add_member with k = 2, server and token are valid, group is as given or absent, and
        // user is the integer 7. A handler reading user before group would name user, and the
        // expectation would not match.
        Json args = Json::object();
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const Key& key = c.keys[i];
            if (i < k) args[key.name] = valid_value(key.kind, server.url(), key.name);
            if (i == k && value_at_k) args[key.name] = *value_at_k;
            if (i > k) args[key.name] = wrong_value(key.kind);
        }
        return args;
    }

    // What a call gives when key `k` reads as none: the next key's refusal.
    Outcome next_refusal(const CommandKeys& c, std::size_t k) {
        // Requires k + 1 < c.keys.size(); callers check this first. payload always gives the next
        // key a wrong value, so its refusal is what must come back.
        const Key& next = c.keys[k + 1];
        return error(invalid(next.name, c.command, wrong_reason(next.kind)));
    }
};

TEST_F(ArgumentOrder, TheTableCoversEveryCommandTheDispatcherTakes) {
    // The row count must equal the dispatcher's command count, and each row's name must produce
    // the missing-server refusal.
    ASSERT_EQ(all_commands().size(), kCommandCount);
    for (const auto& c : all_commands()) {
        // No arguments at all: taken, and refused for `server`, the first key of every command.
        EXPECT_EQ(call(c.command, Json::object()), error(missing("server", c.command)))
            << c.command;
    }
}

// For each position, the key is left out. A required key must be named as missing. An optional key
// is read as none, so the next key's refusal shows reading went on past it.
TEST_F(ArgumentOrder, AMissingKeyIsNamedAndNoLaterKeyIsRead) {
    for (const auto& c : all_commands()) {
        for (std::size_t k = 0; k < c.keys.size(); ++k) {
            const Key& key = c.keys[k];
            SCOPED_TRACE(std::string(c.command) + " without " + key.name);
            if (!optional(key.kind)) {
                EXPECT_EQ(call(c.command, payload(c, k, nullptr)),
                          error(missing(key.name, c.command)));
            } else if (k + 1 < c.keys.size()) {
                // An absent optional key is none, and reading goes on to the next key.
                EXPECT_EQ(call(c.command, payload(c, k, nullptr)), next_refusal(c, k));
            }
        }
    }
}

// Every key, optional ones too, is refused for a value of the wrong kind. Later keys are wrong as
// well, so naming any of them instead would fail.
TEST_F(ArgumentOrder, AValueOfTheWrongKindIsNamedWithItsExpectation) {
    for (const auto& c : all_commands()) {
        for (std::size_t k = 0; k < c.keys.size(); ++k) {
            const Key& key = c.keys[k];
            SCOPED_TRACE(std::string(c.command) + " with a wrong " + key.name);
            Json wrong = wrong_value(key.kind);
            EXPECT_EQ(call(c.command, payload(c, k, &wrong)),
                      error(invalid(key.name, c.command, wrong_reason(key.kind))));
        }
    }
}

TEST_F(ArgumentOrder, NullIsAWrongTypeForRequiredKeysAndNoneForOptionalOnes) {
    // JSON null gives a type error naming null for required kinds, but counts as none for the
    // optional ones.
    const Json null_value = nullptr;
    for (const auto& c : all_commands()) {
        for (std::size_t k = 0; k < c.keys.size(); ++k) {
            const Key& key = c.keys[k];
            SCOPED_TRACE(std::string(c.command) + " with " + key.name + " null");
            if (!optional(key.kind)) {
                EXPECT_EQ(call(c.command, payload(c, k, &null_value)),
                          error(invalid(key.name, c.command,
                                        "invalid type: null, expected " + expectation(key.kind))));
            } else if (k + 1 < c.keys.size()) {
                EXPECT_EQ(call(c.command, payload(c, k, &null_value)), next_refusal(c, k));
            }
        }
    }
}

// A bytes payload gets its own message naming the first key, server. JSON values that are not
// objects (null, an array, a string, a number) behave like an empty object and report server as
// missing.
TEST_F(ArgumentOrder, PayloadsThatAreNoObjectHoldNoKeys) {
    for (const auto& c : all_commands()) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(call(c.command, Payload(Bytes{'{', '}'})),
                  error(invalid("server", c.command,
                                "command " + std::string(c.command) +
                                    " expected a value for key server but the IPC call used a "
                                    "bytes payload")));
        // The string "server" checks that a text equal to the key name is not taken as holding
        // that key.
        for (const char* not_object : {"null", "[]", "\"server\"", "5"}) {
            EXPECT_EQ(call(c.command, Json::parse(not_object)), error(missing("server", c.command)))
                << not_object;
        }
    }
}

// Key names match exactly: neither letter case nor a trailing space is folded.
TEST_F(ArgumentOrder, KeysAreMatchedExactly) {
    // `Server` and `server ` are other keys: `server` is missing.
    EXPECT_EQ(call("list_users",
                   Json{{"Server", server.url()}, {"server ", server.url()}, {"token", "t"}}),
              error(missing("server", "list_users")));
    // The same holds for token once server has matched.
    EXPECT_EQ(call("list_users", Json{{"server", server.url()}, {"Token", "t"}}),
              error(missing("token", "list_users")));
}

// ---- Kinds, on commands that reach the server ------------------------------------------------

class ArgumentKinds : public ::testing::Test {
  protected:
    // The fallback in SetUp answers every request with 200 and "{}", so calls that pass reading
    // succeed and their requests can be inspected.
    test::FakeServer server;

    void SetUp() override {
        server.fallback([](const test::RecordedRequest&) { return test::Reply::json(200, "{}"); });
    }

    // Extra members are merged over server and token; a member named server or token would replace
    // them.
    Json base(Json more = Json::object()) {
        Json args = {{"server", server.url()}, {"token", "t"}};
        args.update(more);
        return args;
    }
};

TEST_F(ArgumentKinds, UuidTextFormsAllReachTheServerInLowerCaseHyphenatedForm) {
    // Bare, hyphenated, mixed-case, braced and urn-prefixed spellings must all give the same
    // lower-case path segment.
    const char* forms[] = {
        "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
        "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF",
        "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff",
        "F0f1F2f3-F4F5-f6f7-F8F9-FaFbFcFdFeFf",
        "{f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff}",
        "{F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF}",
        "urn:uuid:f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff",
        "urn:uuid:F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF",
    };
    for (const char* form : forms) {
        // Cleared per form so seen holds only this call's request.
        server.clear_requests();
        EXPECT_EQ(call("delete_user", base({{"id", form}})), reply("null")) << form;
        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << form;
        EXPECT_EQ(seen[0].method, "DELETE");
        EXPECT_EQ(seen[0].target, "/admin/users/f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff") << form;
    }
}

TEST_F(ArgumentKinds, TextsThatAreNoUuidAreRefusedBeforeAnyRequest) {
    const std::string good = "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff";
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "invalid length: found 0"},
        {" " + good, "invalid character: found ` ` at 0"},
        {good + " ", "invalid character: found ` ` at 36"},
        {good.substr(0, 35), "invalid group length in group 4: expected 12, found 11"},
        {"URN:UUID:" + good, "invalid character: found `U` at 0"},
        {"f0f1f2f3f4f5f6f7f8f9fafbfcfdfef", "invalid length: found 31"},
        {"f0f1f2f3-f4f5-f6f7-f8f9fafbfcfdfeff", "invalid group count: expected 5, found 4"},
        {"g0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff", "invalid character: found `g` at 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("delete_user", base({{"id", c.text}})),
                  error(invalid("id", "delete_user", "UUID parsing failed: " + c.reason)))
            << c.text;
    }
    // None of the bad texts may get as far as a request.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ArgumentKinds, BooleansAreOnlyTrueAndFalse) {
    const std::string id = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    struct Case {
        Json value;
        std::string found;
    } refused[] = {
        {"true", "string \"true\""},
        {1, "integer `1`"},
        {0, "integer `0`"},
        {nullptr, "null"},
        {Json::array({true}), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("set_trigger_enabled", base({{"id", id}, {"enabled", c.value}})),
                  error(invalid("enabled", "set_trigger_enabled",
                                "invalid type: " + c.found + ", expected a boolean")));
    }
    EXPECT_EQ(server.request_count(), 0u);

    // false is sent as false, also when it changes nothing on the server.
    EXPECT_EQ(call("set_trigger_enabled", base({{"id", id}, {"enabled", false}})), reply("null"));
    ASSERT_EQ(server.request_count(), 1u);
    // The body holds the explicit false rather than dropping the member.
    EXPECT_EQ(server.requests()[0].body, R"({"enabled":false})");
}

TEST_F(ArgumentKinds, StringsAreHandedOnUnchanged) {
    // Empty and blank texts are texts; nothing is trimmed.
    server.route("POST", "/admin/groups",
                 test::Reply::json(200, R"({"id":"00010203-0405-0607-0809-0a0b0c0d0e0f"})"));
    struct Sent {
        const char* name;
        const char* body;
    } sent[] = {
        {"", R"({"name":""})"},
        {"  padded  ", R"({"name":"  padded  "})"},
        {"\xC3\x9Cn\xC3\xAF \t", "{\"name\":\"\xC3\x9Cn\xC3\xAF \\t\"}"},
    };
    for (const auto& c : sent) {
        server.clear_requests();
        // The unknown member extra is ignored, not refused.
        EXPECT_EQ(call("create_group", base({{"name", c.name}, {"extra", 1}})),
                  reply("\"00010203-0405-0607-0809-0a0b0c0d0e0f\""));
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].body, c.body);
    }
    struct Case {
        Json value;
        std::string found;
    } refused[] = {
        {nullptr, "null"},
        {false, "boolean `false`"},
        {2.5, "floating point `2.5`"},
        {Json::array({"a"}), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(call("create_group", base({{"name", c.value}})),
                  error(invalid("name", "create_group",
                                "invalid type: " + c.found + ", expected a string")));
    }
}

// An argument value as the shell's IPC bridge reads it out of the page's message text: a
// plain JSON parse, in which "-0" is the integer 0 and "-0.0" the floating-point minus zero.
Json as_sent(const char* text) {
    // This is the step that makes "-0" an integer and "-0.0" a float in the cases below.
    return Json::parse(text);
}

TEST_F(ArgumentKinds, TicketLifetimeIsAnyInteger64OrNone) {
    const std::string path = "/admin/users/00010203-0405-0607-0809-0a0b0c0d0e0f/token-ttl";
    const std::string id = "00010203-0405-0607-0809-0a0b0c0d0e0f";
    struct Accepted {
        const char* json;  // the value as the page writes it, or nullptr for an absent key
        const char* sent;
    } accepted[] = {
        {nullptr, "null"},
        {"null", "null"},
        {"0", "0"},
        {"-0", "0"},
        {"86400", "86400"},
        {"-1", "-1"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
    };
    for (const auto& c : accepted) {
        server.clear_requests();
        Json args = base({{"id", id}});
        if (c.json) args["ttlSecs"] = as_sent(c.json);
        EXPECT_EQ(call("set_user_token_ttl", args), reply("null")) << (c.json ? c.json : "absent");
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, path);
        EXPECT_EQ(server.requests()[0].body, std::string(R"({"ttl_secs":)") + c.sent + "}")
            << (c.json ? c.json : "absent");
    }

    // Cleared so the final count covers only the refused calls.
    server.clear_requests();
    struct Refused {
        const char* json;
        const char* reason;
    } refused[] = {
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
        // Beyond both integer ranges the number is held as floating point: a type error.
        {"18446744073709551616",
         "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
        {"-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e+18`, expected i64"},
        {"3600.5", "invalid type: floating point `3600.5`, expected i64"},
        {"1e3", "invalid type: floating point `1000.0`, expected i64"},
        {"1.0", "invalid type: floating point `1.0`, expected i64"},
        // Whole, but written with a fraction or an exponent.
        {"-0.0", "invalid type: floating point `-0.0`, expected i64"},
        {"-0e0", "invalid type: floating point `-0.0`, expected i64"},
        {"\"3600\"", "invalid type: string \"3600\", expected i64"},
        {"true", "invalid type: boolean `true`, expected i64"},
        {"[1]", "invalid type: sequence, expected i64"},
    };
    for (const auto& c : refused) {
        Json args = base({{"id", id}, {"ttlSecs", as_sent(c.json)}});
        EXPECT_EQ(call("set_user_token_ttl", args),
                  error(invalid("ttlSecs", "set_user_token_ttl", c.reason)))
            << c.json;
    }
    // Every refusal happens while reading, before any request.
    EXPECT_EQ(server.request_count(), 0u);
}

// configRevision is checked as a string before the record is looked at. Faults inside a record are
// reported against the record's key with the decoder's reason.
TEST_F(ArgumentKinds, SettingsRecordsAreReadAfterTheTextsBeforeThem) {
    struct Case {
        const char* command;
        Json args;
        std::string expected;
    } cases[] = {
        // configRevision is read before the record is looked at.
        {"vorn_server_apply_auth", base({{"configRevision", nullptr}, {"auth", 7}}),
         invalid("configRevision", "vorn_server_apply_auth",
                 "invalid type: null, expected a string")},
        {"vorn_server_apply_tuning", base({{"tuning", valid_tuning()}}),
         missing("configRevision", "vorn_server_apply_tuning")},
        {"vorn_server_apply_auth", base({{"configRevision", "r1"}}),
         missing("auth", "vorn_server_apply_auth")},
        {"vorn_server_apply_auth", base({{"configRevision", "r1"}, {"auth", nullptr}}),
         invalid("auth", "vorn_server_apply_auth",
                 "invalid type: null, expected struct VornAuthConfig")},
        {"vorn_server_apply_tuning", base({{"configRevision", "r1"}, {"tuning", "x"}}),
         invalid("tuning", "vorn_server_apply_tuning",
                 "invalid type: string \"x\", expected struct VornTuningConfig")},
        // Two bad members: the one whose key sorts first is named, not the first field.
        {"vorn_server_apply_tuning",
         base({{"configRevision", "r1"},
               {"tuning", with_members(valid_tuning(), {{"quic_permit_timeout_ms", "x"},
                                                        {"forwarded_timeouts", {{"a", "y"}}}})}}),
         invalid("tuning", "vorn_server_apply_tuning", "invalid type: string \"y\", expected u64")},
        {"vorn_server_apply_auth",
         base(
             {{"configRevision", "r1"},
              {"auth", with_members(valid_auth(), {{"jwt_issuer", "x"}, {"baseline_access", 5}})}}),
         invalid("auth", "vorn_server_apply_auth", "invalid type: integer `5`, expected a string")},
    };
    // The payload is dumped into the failure message so a failing case shows its arguments.
    for (auto& c : cases) EXPECT_EQ(call(c.command, c.args), error(c.expected)) << c.args.dump();

    Json auth = valid_auth();
    // Removing one required member gives "missing field" with that member's name.
    auth.erase("baseline_access");
    EXPECT_EQ(call("vorn_server_apply_auth", base({{"configRevision", "r1"}, {"auth", auth}})),
              error(invalid("auth", "vorn_server_apply_auth", "missing field `baseline_access`")));

    Json tuning = valid_tuning();
    tuning.erase("lock_store_mode");
    tuning.erase("public_services");
    // With two members gone, public_services is named even though lock_store_mode sorts first. A
    // missing member is therefore not chosen by key order as the type error above is.
    EXPECT_EQ(
        call("vorn_server_apply_tuning", base({{"configRevision", "r1"}, {"tuning", tuning}})),
        error(invalid("tuning", "vorn_server_apply_tuning", "missing field `public_services`")));
    // The settings refusals, like the others, send nothing.
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace vorn::commands
