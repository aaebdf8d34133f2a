// What each command sends and the exact bytes it answers with, against a scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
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

// Upper case on the wire; every reply must carry the lower-case hyphenated form.
constexpr const char* kWireId = "F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF";
// kWireId in lower case: what request paths and replies must carry.
constexpr const char* kId = "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff";
// A second, distinct identifier, so a row can show which argument ends up where.
constexpr const char* kOtherId = "00010203-0405-0607-0809-0a0b0c0d0e0f";

// Replaces each placeholder everywhere in a row text. Worked example: "/admin/users/$ID" becomes
// "/admin/users/f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff".
std::string with_ids(std::string text) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"$WIRE", kWireId},
                            {"$ID", kId},
                            {"$OTHER", kOtherId}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            // The next search starts after the inserted text, so a replacement is never rescanned.
            at += to.size();
        }
    }
    return text;
}

// The server's auth record, with keys in ascending order.
const char* kAuthWire = R"({"baseline_access":"read","identity_claim":"sub","jwks_endpoint":"e",
  "jwt_audience":["a"],"jwt_issuer":["i"],"permission_claim":"p","resource_claim":"r",
  "resource_id_claim":"ri","resource_id_template":"t","resource_wildcard":"*"})";
// The reply writes the same auth record in another fixed member order, so the record is rewritten,
// not passed through byte for byte.
const char* kAuthReply = R"({"jwt_issuer":["i"],"jwt_audience":["a"],"jwks_endpoint":"e",)"
                         R"("permission_claim":"p","resource_claim":"r","resource_id_claim":"ri",)"
                         R"("resource_id_template":"t","resource_wildcard":"*",)"
                         R"("identity_claim":"sub","baseline_access":"read"})";
// A tuning record as the server might send it: many optional members absent, map keys unsorted and
// the sample rate as the integer 1.
const char* kTuningWire = R"({"lock_store_mode":"local","public_services":{"b":true,"a":false},
  "presigned_url_extra_content_types":[],"presigned_url_denied_content_types":["x/y"],
  "user_agent_patterns":[],"unknown_user_agent_sample_rate":1,
  "forwarded_timeouts":{"z":null,"y":30},"quic_permit_timeout_ms":7})";
// In the reply, absent optional members appear as null, maps come out with sorted keys and the
// rate becomes 1.0.
const char* kTuningReply =
    R"({"quic_stream_message_limit":null,"quic_connection_inflight_limit":null,)"
    R"("quic_permit_timeout_ms":7,"quic_internal_stream_message_limit":null,)"
    R"("quic_internal_connection_inflight_limit":null,"quic_internal_permit_timeout_ms":null,)"
    R"("presigned_url_extra_content_types":[],"presigned_url_denied_content_types":["x/y"],)"
    R"("public_services":{"a":false,"b":true},"forwarded_rpcs":null,)"
    R"("forwarded_timeouts":{"y":30,"z":null},"user_agent_patterns":[],)"
    R"("unknown_user_agent_sample_rate":1.0,"lock_store_mode":"local"})";

std::string status_wire() {
    // status_wire gives the members out of order; status_reply fixes the order the command writes.
    return std::string(R"({"tuning":)") + kTuningWire + R"(,"auth":)" + kAuthWire +
           R"(,"online":false,"config_revision":"r2","active":true,"version":"1.8"})";
}
std::string status_reply() {
    return std::string(R"({"version":"1.8","active":true,"online":false,"config_revision":"r2",)") +
           R"("auth":)" + kAuthReply + R"(,"tuning":)" + kTuningReply + "}";
}

// One scripted exchange: the arguments, the single request expected, the server's answer and the
// exact reply.
struct Case {
    const char* command;
    std::string args;  // JSON members after server and token ($ID etc. replaced)
    const char* method;
    std::string target;
    std::string answer;        // the server's success body
    // "-" skips the body check, used for requests whose body the row does not pin down.
    std::string request_body;  // expected; "-" when not checked
    std::string expected;      // the exact reply text
    // When false, args_for sends server but no token, and no authorization header may go out.
    bool token = true;         // whether the command carries server and token
};

// The replies fill absent optional members with defaults: sync_scope "full", depot_type "static",
// and vorn_repo, path, reason and depot null, with deny false. Unknown members such as "x" are
// dropped, and ids come back lower case. The second list_users row shows that a row sent as an
// array, in field order, reads too.
std::vector<Case> cases() {
    // A few rows pin down surprising cases. create_depot ignores depotType and always sends
    // "static". update_user sends both fields, null when absent, and ignores any answer, even "not
    // json". revoke_service_token takes any text as id, and a braced id in grant's answer comes
    // back plain. connect returns the email as given, not the server's.
    return {
        {"setup_status", "", "GET", "/setup/status", R"({"needs_setup":false,"x":1})", "-", "false",
         false},
        {"setup_status", "", "GET", "/setup/status", R"({"needs_setup":true})", "-", "true", false},
        // A token sent along is not read, and no bearer header goes out.
        {"setup_status", R"("token":"ignored")", "GET", "/setup/status", R"({"needs_setup":true})",
         "-", "true", false},
        {"connect", R"("email":"MiXed.Case@Example.COM ","password":"s3cret")", "POST",
         "/auth/login", R"({"must_change_password":true,"token":"tok.en","email":"other@x"})",
         R"({"email":"MiXed.Case@Example.COM ","password":"s3cret"})",
         R"({"email":"MiXed.Case@Example.COM ","token":"tok.en"})", false},
        {"list_users", "", "GET", "/admin/users",
         R"([{"status":"disabled","display_name":"Ann \"A\"","email":"a@x","id":"$WIRE","x":[1]},)"
         R"(["$OTHER","b@x","B","pending"]])",
         "-",
         R"([{"id":"$ID","email":"a@x","display_name":"Ann \"A\"","status":"disabled"},)"
         R"({"id":"$OTHER","email":"b@x","display_name":"B","status":"pending"}])"},
        {"list_users", "", "GET", "/admin/users", "[]", "-", "[]"},
        {"list_groups", "", "GET", "/admin/groups",
         R"([{"name":"g","id":"$WIRE"},{"id":"$OTHER","name":"h","sync_scope":"binaries"}])", "-",
         R"([{"id":"$ID","name":"g","sync_scope":"full"},)"
         R"({"id":"$OTHER","name":"h","sync_scope":"binaries"}])"},
        {"list_depots", "", "GET", "/admin/depots",
         R"([{"id":"$WIRE","name":"d"},{"id":"$OTHER","name":"e","depot_type":"stream","vorn_repo":"r"}])",
         "-",
         R"([{"id":"$ID","name":"d","depot_type":"static","vorn_repo":null},)"
         R"({"id":"$OTHER","name":"e","depot_type":"stream","vorn_repo":"r"}])"},
        {"list_permissions", "", "GET", "/admin/permissions",
         R"([{"level":"read","depot":"$WIRE","principal_id":"$WIRE","principal_kind":"user","id":"$WIRE"}])",
         "-",
         R"([{"id":"$ID","principal_kind":"user","principal_id":"$ID","depot":"$ID",)"
         R"("level":"read","path":null,"deny":false}])"},
        {"list_triggers", "", "GET", "/admin/triggers",
         R"([{"created_at":-5,"created_by":"me","enabled":true,"action":"a","path_glob":null,)"
         R"("event":"push","name":"t","id":"$WIRE"}])",
         "-",
         R"([{"id":"$ID","name":"t","event":"push","depot":null,"path_glob":null,"action":"a",)"
         R"("enabled":true,"created_by":"me","created_at":-5}])"},
        {"list_registrations", "", "GET", "/admin/registrations",
         R"([{"display_name":"R","email":"r@x","id":"$WIRE"}])", "-",
         R"([{"id":"$ID","email":"r@x","display_name":"R","created_ip":null}])"},
        {"list_denied_ips", "", "GET", "/admin/denied-ips",
         R"([{"denied_at":9,"ip":"10.0.0.1"},{"ip":"::1","reason":"spam","denied_at":0}])", "-",
         R"([{"ip":"10.0.0.1","reason":null,"denied_at":9},{"ip":"::1","reason":"spam","denied_at":0}])"},
        {"list_audit", "", "GET", "/admin/audit", R"([{"ts":1,"actor":"a","action":"login"}])", "-",
         R"([{"ts":1,"actor":"a","action":"login","target":null,"detail":null,"ip":null}])"},
        {"list_service_tokens", "", "GET", "/admin/service-tokens",
         R"([{"revoked":false,"expires_at":2,"created_at":1,"created_by":"c","name":"n","id":"tok-1"}])",
         "-",
         R"([{"id":"tok-1","name":"n","created_by":"c","created_at":1,"expires_at":2,"revoked":false}])"},
        {"list_members", R"("group":"$WIRE")", "GET", "/admin/groups/$ID/members", "[]", "-", "[]"},
        {"server_info", "", "GET", "/server/info",
         R"({"hostname":"h","uptime_secs":5,"version":"1.0","disk":null})", "-",
         R"({"version":"1.0","uptime_secs":5,"hostname":"h","disk":null})"},
        {"vorn_shared_stores", "", "GET", "/admin/vorn-server/shared-stores",
         R"({"output":"a\nb"})", "-", R"({"output":"a\nb"})"},
        {"vorn_server_info", "", "GET", "/admin/vorn-server", status_wire(), "-", status_reply()},
        {"vorn_server_restart", "", "POST", "/admin/vorn-server/restart", status_wire(), "{}",
         status_reply()},
        {"vorn_server_apply_auth", std::string(R"("configRevision":"r1","auth":)") + kAuthWire,
         "PUT", "/admin/vorn-server/auth", status_wire(),
         std::string(R"({"auth":)") + Json::parse(kAuthWire).dump() + R"(,"config_revision":"r1"})",
         status_reply()},
        // The record goes out whole, members in ascending key order at every level, none as
        // null; the rate given as an integer is the number 1.0.
        {"vorn_server_apply_tuning",
         std::string(R"("configRevision":"r1","tuning":)") + kTuningWire, "PUT",
         "/admin/vorn-server/tuning", status_wire(),
         R"({"config_revision":"r1","tuning":{"forwarded_rpcs":null,)"
         R"("forwarded_timeouts":{"y":30,"z":null},"lock_store_mode":"local",)"
         R"("presigned_url_denied_content_types":["x/y"],"presigned_url_extra_content_types":[],)"
         R"("public_services":{"a":false,"b":true},"quic_connection_inflight_limit":null,)"
         R"("quic_internal_connection_inflight_limit":null,"quic_internal_permit_timeout_ms":null,)"
         R"("quic_internal_stream_message_limit":null,"quic_permit_timeout_ms":7,)"
         R"("quic_stream_message_limit":null,"unknown_user_agent_sample_rate":1.0,)"
         R"("user_agent_patterns":[]}})",
         status_reply()},
        {"create_user",
         R"("email":"n@x","displayName":"","password":"p","isAdmin":false,"mustChangePassword":true)",
         "POST", "/admin/users",
         R"({"status":"active","display_name":"","email":"n@x","id":"$WIRE"})",
         R"({"display_name":"","email":"n@x","is_admin":false,"must_change_password":true,"password":"p"})",
         R"({"id":"$ID","email":"n@x","display_name":"","status":"active"})"},
        {"update_user", R"("id":"$ID","email":"")", "PATCH", "/admin/users/$ID", "not json",
         R"({"email":"","password":null})", "null"},
        {"update_user", R"("id":"$ID","password":null)", "PATCH", "/admin/users/$ID", "",
         R"({"email":null,"password":null})", "null"},
        {"delete_user", R"("id":"{$WIRE}")", "DELETE", "/admin/users/$ID", "gone", "-", "null"},
        {"block_user", R"("id":"$ID")", "POST", "/admin/users/$ID/block", "{}", "-", "null"},
        {"revoke_user_tokens", R"("id":"$ID")", "POST", "/admin/users/$ID/revoke-tokens", "{}", "-",
         "null"},
        {"set_user_token_ttl", R"("id":"$ID")", "POST", "/admin/users/$ID/token-ttl", "{}",
         R"({"ttl_secs":null})", "null"},
        {"approve_registration", R"("id":"$ID")", "POST", "/admin/registrations/$ID/approve", "",
         "-", "null"},
        {"deny_registration", R"("id":"urn:uuid:$WIRE")", "POST", "/admin/registrations/$ID/deny",
         "", "-", "null"},
        {"remove_denied_ip", R"("ip":"10.0.0.1")", "DELETE", "/admin/denied-ips/10.0.0.1", "", "-",
         "null"},
        {"revoke_service_token", R"("id":"not-a-uuid")", "DELETE",
         "/admin/service-tokens/not-a-uuid", "", "-", "null"},
        {"issue_service_token", R"("name":"")", "POST", "/admin/service-tokens",
         R"({"expires_at":0,"token":"secret","name":"","id":"st1"})", R"({"name":""})",
         R"({"id":"st1","name":"","token":"secret","expires_at":0})"},
        {"create_depot", R"("name":"d","vornRepo":null,"depotType":"stream")", "POST",
         "/admin/depots", R"({"id":"$WIRE","name":"d"})",
         R"({"depot_type":"static","name":"d","vorn_repo":null})",
         R"({"id":"$ID","name":"d","depot_type":"static","vorn_repo":null})"},
        {"create_depot", R"("name":"d","vornRepo":"repo")", "POST", "/admin/depots",
         R"({"id":"$WIRE","name":"d","depot_type":"static","vorn_repo":"repo"})",
         R"({"depot_type":"static","name":"d","vorn_repo":"repo"})",
         R"({"id":"$ID","name":"d","depot_type":"static","vorn_repo":"repo"})"},
        {"delete_depot", R"("id":"$ID")", "DELETE", "/admin/depots/$ID", "", "-", "null"},
        {"create_group", R"("name":"g")", "POST", "/admin/groups", R"({"id":"$WIRE"})",
         R"({"name":"g"})", R"("$ID")"},
        {"add_member", R"("group":"$WIRE","user":"$OTHER")", "POST", "/admin/groups/$ID/members",
         "", R"({"user_id":"$OTHER"})", "null"},
        {"remove_member", R"("group":"$OTHER","user":"$WIRE")", "DELETE",
         "/admin/groups/$OTHER/members/$ID", "", "-", "null"},
        {"set_group_scope", R"("group":"$ID","scope":"everything")", "PATCH", "/admin/groups/$ID",
         "", R"({"sync_scope":"everything"})", "null"},
        {"grant",
         R"("principalKind":"group","principalId":"$WIRE","depot":"$OTHER","level":"admin","deny":true)",
         "POST", "/admin/permissions", R"({"id":"{$WIRE}"})",
         R"({"deny":true,"depot_id":"$OTHER","level":"admin","path":null,"principal_id":"$ID","principal_kind":"group"})",
         R"("$ID")"},
        {"grant",
         R"("principalKind":"user","principalId":"$ID","depot":"$ID","level":"read","path":"","deny":false)",
         "POST", "/admin/permissions", R"({"id":"$OTHER"})",
         R"({"deny":false,"depot_id":"$ID","level":"read","path":"","principal_id":"$ID","principal_kind":"user"})",
         R"("$OTHER")"},
        {"delete_permission", R"("id":"$ID")", "DELETE", "/admin/permissions/$ID", "", "-", "null"},
        {"create_trigger", R"("name":"t","event":"push","action":"a","enabled":true)", "POST",
         "/admin/triggers",
         R"({"id":"$WIRE","name":"t","event":"push","depot":null,"path_glob":null,"action":"a",)"
         R"("enabled":true,"created_by":"me","created_at":3})",
         R"({"action":"a","depot":null,"enabled":true,"event":"push","name":"t","path_glob":null})",
         R"({"id":"$ID","name":"t","event":"push","depot":null,"path_glob":null,"action":"a",)"
         R"("enabled":true,"created_by":"me","created_at":3})"},
        {"set_trigger_enabled", R"("id":"$ID","enabled":false)", "PATCH", "/admin/triggers/$ID", "",
         R"({"enabled":false})", "null"},
        {"delete_trigger", R"("id":"$WIRE")", "DELETE", "/admin/triggers/$ID", "", "-", "null"},
    };
}

class Bodies : public ::testing::Test {
  protected:
    test::FakeServer server;  // plain HTTP: commands use a plain client

    // The JSON text is built by hand so each row's args can be spliced in as written. server and
    // token are dumped to quote them. For add_member the result is
    // {"server":…,"token":"tok","group":"F0F1…","user":"0001…"}.
    Json args_for(const Case& c, const std::string& token = "tok") {
        std::string text = "{\"server\":" + Json(server.url()).dump();
        if (c.token) text += ",\"token\":" + Json(token).dump();
        if (!c.args.empty()) text += "," + with_ids(c.args);
        text += "}";
        return Json::parse(text);
    }
};

// The route is registered before each row's call so that row's answer is served. Clearing the
// recorded requests makes the count cover this row alone.
TEST_F(Bodies, EachCommandMakesOneRequestAndAnswersTheExactBytes) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const std::string target = with_ids(c.target);
        server.route(c.method, target, test::Reply::json(200, with_ids(c.answer)));
        server.clear_requests();

        EXPECT_EQ(call(c.command, args_for(c)), reply(with_ids(c.expected)));

        auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, target);
        if (c.request_body != "-") {
            EXPECT_EQ(seen[0].body, with_ids(c.request_body));
        }
        // A bearer header goes out only for rows that carry a token. The setup_status row that
        // passes one shows it is ignored.
        EXPECT_EQ(seen[0].header("authorization"),
                  c.token ? std::optional<std::string>("Bearer tok") : std::nullopt);
    }
}

// The rows above are what shows that each entry of the command table runs its own body: a
// command without one could call another command's operation unnoticed. (`trust` makes no
// admin request; its own tests cover it.)
TEST(BodiesCoverage, EveryCommandButTrustHasARow) {
    const auto rows = cases();
    // Walks the dispatcher's own table by index, so a command added there without a row fails
    // here.
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const std::string_view name = command_name(i);
        if (name == "trust") continue;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Case& c) {
            return c.command == name;
        })) << name;
    }
}

// A 403 with a JSON error body comes back as "server error 403: " plus the message, with its
// escaped quotes decoded, for every command.
TEST_F(Bodies, AServerErrorIsTheClientsTextUnchanged) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.command);
        server.route(c.method, with_ids(c.target),
                     test::Reply::json(403, R"({"error":"no \"way\""})"));
        EXPECT_EQ(call(c.command, args_for(c)), error(R"(server error 403: no "way")"));
    }
}

// connect does not return must_change_password but still requires it. A missing flag and one that
// is not a boolean give the same decode error.
TEST_F(Bodies, ConnectNeedsTheMustChangePasswordFlagItDoesNotReturn) {
    server.route("POST", "/auth/login", test::Reply::json(200, R"({"token":"t"})"));
    EXPECT_EQ(call("connect", Json{{"server", server.url()}, {"email", "a@x"}, {"password", "p"}}),
              error("decode error: response missing boolean field must_change_password"));
    server.route("POST", "/auth/login",
                 test::Reply::json(200, R"({"token":"t","must_change_password":"no"})"));
    EXPECT_EQ(call("connect", Json{{"server", server.url()}, {"email", "a@x"}, {"password", "p"}}),
              error("decode error: response missing boolean field must_change_password"));
}

// A create_group answer with no id gives an exact message. An id that fails to parse in a list
// only has to give some decode error.
TEST_F(Bodies, IdentifiersThatDoNotReadAreDecodeErrors) {
    server.route("POST", "/admin/groups", test::Reply::json(200, R"({"uuid":"x"})"));
    EXPECT_EQ(call("create_group", Json{{"server", server.url()}, {"token", "t"}, {"name", "g"}}),
              error("decode error: response missing id"));
    server.route("GET", "/admin/users", test::Reply::json(200, R"([{"id":"x"}])"));
    auto bad = call("list_users", Json{{"server", server.url()}, {"token", "t"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.text, ::testing::StartsWith("decode error: "));
}

// An empty server text is still a string, so reading passes and the failure comes from the network
// layer.
TEST_F(Bodies, AnEmptyServerTextPassesReadingAndFailsInTheClient) {
    auto outcome = call("list_users", Json{{"server", ""}, {"token", ""}});
    EXPECT_FALSE(outcome.ok);
    EXPECT_THAT(outcome.text, ::testing::StartsWith("network error: "));
}

}  // namespace
}  // namespace vorn::commands
