// AdminClient against the fake server: every operation's request, and how answers become
// results and errors.
#include "vorn/client/client.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "http/agent.hpp"
#include "settings_samples.hpp"
#include "sockets.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::RecordedRequest;
using test::Reply;

// The bearer token of every authenticated case; the request check expects it as "Bearer tok-123",
// sent exactly once.
constexpr const char* kToken = "tok-123";
// A lower-case hyphenated UUID, the form in which the client writes ids into paths and results
// whatever form the server used (see CreatedIds).
constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
// A second UUID for operations that take two ids (a member, a principal), so that a swap of the
// two changes the request and fails the case.
constexpr const char* kOther = "00000000-0000-4000-8000-00000000000a";

// Only well-formed UUID literals are passed in, so the parse is expected to succeed.
Uuid uuid(const char* text) {
    return parse_uuid(text).value();
}

// ---------------------------------------------------------------------------------------------
// Results as text: records through the reply writers, everything else plainly; errors as the
// text the console shows.

std::string describe(const Unit&) {
    // Operations that return nothing compare against the word "ok".
    return "ok";
}
std::string describe(bool b) {
    // Boolean results, such as setup_status, compare as "true" or "false".
    return b ? "true" : "false";
}
std::string describe(const std::string& s) {
    // Quoted so that a login returning an empty token shows as "\"\"" and cannot be mistaken for
    // an empty text.
    return "\"" + s + "\"";
}
std::string describe(const Uuid& id) {
    // The canonical lower-case hyphenated text, so upper-case, braced or urn:uuid ids from the
    // server all compare equal to kId.
    return to_string(id);
}
std::string describe(const VornServerStatus& r) {
    // Reduces the status record to version, revision and online flag: kStatus becomes
    // kStatusSummary, "status 9.9 rev-7 online".
    return "status " + r.version + " " + r.config_revision + (r.online ? " online" : " offline");
}
template <class R>
std::string describe(const R& r) {
    // Any other record goes through the reply writer, so the expected texts are the canonical
    // record constants below.
    return json_write_reply(r);
}
// Chosen over the single-record template for vectors, being more specialised; an empty list comes
// out as "[]".
template <class R>
std::string describe(const std::vector<R>& l) {
    return json_write_list(l);
}

// Folds a result into one text so each case compares a single string, a value through describe and
// an error through fmt(), e.g. "server error 403: forbidden here".
template <class T>
std::string summary(const ClientResult<T>& r) {
    return r.ok() ? describe(r.value()) : r.error().fmt();
}

// Canonical record texts: declaration order, every field, as the reply writers give them back.
const std::string kUser = std::string(R"({"id":")") + kId +
                          R"(","email":"ann@example.com","display_name":"Ann","status":"active"})";
const std::string kGroup =
    std::string(R"({"id":")") + kId + R"(","name":"devs","sync_scope":"source"})";
// A member with no value is written as null, not left out, since the writers give every field.
const std::string kDepot =
    std::string(R"({"id":")") + kId + R"(","name":"main","depot_type":"static","vorn_repo":null})";
// The principal is kOther and the depot kId, so a mix-up between the two ids changes the text.
const std::string kPermission =
    std::string(R"({"id":")") + kId + R"(","principal_kind":"group","principal_id":")" + kOther +
    R"(","depot":")" + kId + R"(","level":"write","path":"/src","deny":true})";
const std::string kTrigger = std::string(R"({"id":")") + kId +
                             R"(","name":"ci","event":"push","depot":null,"path_glob":"*.c",)"
                             R"("action":"notify","enabled":true,"created_by":"ann",)"
                             R"("created_at":1700000000})";
const std::string kRegistration = std::string(R"({"id":")") + kId +
                                  R"(","email":"r@example.com","display_name":"R",)"
                                  R"("created_ip":"10.0.0.9"})";
const std::string kDeniedIp = R"({"ip":"10.0.0.1","reason":null,"denied_at":1700000001})";
const std::string kAudit =
    R"({"ts":1,"actor":"ann","action":"login","target":null,"detail":"ok","ip":"::1"})";
// The issued token record, its token member included, comes back in the result text as the server
// sent it.
const std::string kServiceToken =
    R"({"id":"st-1","name":"ci","token":"s3cr3t","expires_at":1800000000})";
// A listed token row has no token member, only who made it, when, its expiry and whether it was
// revoked.
const std::string kServiceTokenRow =
    R"({"id":"st-1","name":"ci","created_by":"ann","created_at":1,"expires_at":2,"revoked":false})";
const std::string kServerInfo =
    R"({"version":"3.1.0","uptime_secs":42,"hostname":"vorn1","disk":null})";
const std::string kSharedStores = R"({"output":"stores: none"})";
// A full status record; describe keeps only three of its fields, so the cases that answer with it
// expect kStatusSummary.
const std::string kStatus =
    R"({"version":"9.9","active":true,"online":true,"config_revision":"rev-7",)"
    R"("auth":{"jwt_issuer":["i"],"jwt_audience":[],"jwks_endpoint":"https://j","permission_claim":"p",)"
    R"("resource_claim":"r","resource_id_claim":"ri","resource_id_template":"t","resource_wildcard":"*",)"
    R"("identity_claim":"sub","baseline_access":"read"},)"
    R"("tuning":{"quic_stream_message_limit":null,"quic_connection_inflight_limit":1,)"
    R"("quic_permit_timeout_ms":null,"quic_internal_stream_message_limit":null,)"
    R"("quic_internal_connection_inflight_limit":null,"quic_internal_permit_timeout_ms":null,)"
    R"("presigned_url_extra_content_types":[],"presigned_url_denied_content_types":[],)"
    R"("public_services":{},"forwarded_rpcs":null,"forwarded_timeouts":null,)"
    R"("user_agent_patterns":[],"unknown_user_agent_sample_rate":0.5,"lock_store_mode":"local"}})";
const std::string kStatusSummary = "status 9.9 rev-7 online";

using test::sample_auth;
using test::sample_tuning;

// Request bodies have their keys in alphabetical order, as every body in the cases shows, so
// "auth" comes before "config_revision" here and after it in kTuningBody.
const std::string kAuthBody =
    std::string(R"({"auth":)") + test::kSampleAuthBodyObject + R"(,"config_revision":"rev-1"})";
const std::string kTuningBody =
    std::string(R"({"config_revision":"rev-2","tuning":)") + test::kSampleTuningBodyObject + "}";

// ---------------------------------------------------------------------------------------------
// Every operation: method, target, bearer, body bytes, and the result of a good answer.

struct OperationCase {
    // The part up to the first blank names the operation; variants such as "update_user (both
    // none)" count once in the coverage check.
    const char* name;
    // Runs the operation on the given client and returns its summary() text.
    std::function<std::string(const AdminClient&)> call;
    const char* method;
    // The full request target the server must see, percent-escapes included (e.g.
    // "/admin/denied-ips/%3A%3A1" for "::1").
    std::string target;
    // Whether the request carries exactly one "Bearer tok-123" Authorization header; login and
    // setup_status carry none.
    bool bearer;
    std::optional<std::string> body;  // none: no body and no Content-Type
    // The fake server's answer for this operation; some are deliberately odd (a "not json" or
    // "<html>" body) where the operation does not read its body.
    Reply reply;
    // The summary() text of that answer: a record, a list, "ok", a boolean or an id.
    std::string expected;
};

// Builds the table anew on each call, so every test gets its own Reply values; the same table
// drives the request, 403 and cut-head tests.
std::vector<OperationCase> operation_cases() {
    const std::string id = kId;
    const std::string other = kOther;
    const Uuid u = uuid(kId);
    const Uuid o = uuid(kOther);
    // A 200 JSON answer; cases that need 201, 204 or an empty body use Reply directly.
    auto json = [](const std::string& body) { return Reply::json(200, body); };
    // Wraps one canonical record into a one-element list, e.g. "[" + kUser + "]".
    auto list = [](const std::string& record) { return "[" + record + "]"; };
    return {
        {"login", [](auto& c) { return summary(c.login("ann@example.com", "pa\"ss")); }, "POST",
         "/auth/login", false, R"({"email":"ann@example.com","password":"pa\"ss"})",
         json(R"({"token":"jwt-1","must_change_password":false})"), "\"jwt-1\""},
        {"setup_status", [](auto& c) { return summary(c.setup_status()); }, "GET", "/setup/status",
         false, std::nullopt, json(R"({"needs_setup":true})"), "true"},
        {"server_info", [](auto& c) { return summary(c.server_info(kToken)); }, "GET",
         "/server/info", true, std::nullopt, json(kServerInfo), kServerInfo},
        {"list_users", [](auto& c) { return summary(c.list_users(kToken)); }, "GET", "/admin/users",
         true, std::nullopt, json(list(kUser)), list(kUser)},
        {"create_user",
         [](auto& c) {
             // create_user(token, email, display name, password, true, false): the body shows the
             // first flag as is_admin and the second as must_change_password.
             return summary(c.create_user(kToken, "ann@example.com", "Ann", "pw", true, false));
         },
         "POST", "/admin/users", true,
         R"({"display_name":"Ann","email":"ann@example.com","is_admin":true,)"
         R"("must_change_password":false,"password":"pw"})",
         json(kUser), kUser},
        {"update_user (both none)",
         [u](auto& c) { return summary(c.update_user(kToken, u, std::nullopt, std::nullopt)); },
         "PATCH", "/admin/users/" + id, true, R"({"email":null,"password":null})", json("{}"),
         "ok"},
        {"update_user (password only)",
         [u](auto& c) { return summary(c.update_user(kToken, u, std::nullopt, "new")); }, "PATCH",
         "/admin/users/" + id, true, R"({"email":null,"password":"new"})", Reply::empty(204), "ok"},
        {"delete_user", [u](auto& c) { return summary(c.delete_user(kToken, u)); }, "DELETE",
         "/admin/users/" + id, true, std::nullopt, Reply::empty(204), "ok"},
        {"block_user", [u](auto& c) { return summary(c.block_user(kToken, u)); }, "POST",
         "/admin/users/" + id + "/block", true, std::nullopt, json(R"({"blocked":true})"), "ok"},
        {"revoke_user_tokens", [u](auto& c) { return summary(c.revoke_user_tokens(kToken, u)); },
         "POST", "/admin/users/" + id + "/revoke-tokens", true, std::nullopt, json("0"), "ok"},
        {"set_user_token_ttl (none)",
         [u](auto& c) { return summary(c.set_user_token_ttl(kToken, u, std::nullopt)); }, "POST",
         "/admin/users/" + id + "/token-ttl", true, R"({"ttl_secs":null})", json("{}"), "ok"},
        {"set_user_token_ttl (-5)",
         [u](auto& c) { return summary(c.set_user_token_ttl(kToken, u, -5)); }, "POST",
         "/admin/users/" + id + "/token-ttl", true, R"({"ttl_secs":-5})", json("{}"), "ok"},
        {"list_audit", [](auto& c) { return summary(c.list_audit(kToken)); }, "GET", "/admin/audit",
         true, std::nullopt, json(list(kAudit)), list(kAudit)},
        {"list_depots", [](auto& c) { return summary(c.list_depots(kToken)); }, "GET",
         "/admin/depots", true, std::nullopt, json(list(kDepot)), list(kDepot)},
        {"create_depot",
         [](auto& c) {
             // With no repository, vorn_repo is sent as null, and DepotType::Static is written
             // "static".
             return summary(c.create_depot(kToken, "main", DepotType::Static, std::nullopt));
         },
         "POST", "/admin/depots", true, R"({"depot_type":"static","name":"main","vorn_repo":null})",
         json(kDepot), kDepot},
        {"create_depot (stream, repo)",
         [](auto& c) { return summary(c.create_depot(kToken, "s", DepotType::Stream, "r/x")); },
         "POST", "/admin/depots", true, R"({"depot_type":"stream","name":"s","vorn_repo":"r/x"})",
         json(kDepot), kDepot},
        {"delete_depot", [u](auto& c) { return summary(c.delete_depot(kToken, u)); }, "DELETE",
         "/admin/depots/" + id, true, std::nullopt, json("not json"), "ok"},
        {"list_groups", [](auto& c) { return summary(c.list_groups(kToken)); }, "GET",
         "/admin/groups", true, std::nullopt, json(list(kGroup)), list(kGroup)},
        {"create_group", [](auto& c) { return summary(c.create_group(kToken, "devs")); }, "POST",
         "/admin/groups", true, R"({"name":"devs"})", json(R"({"id":")" + other + "\"}"), other},
        {"set_group_scope",
         [u](auto& c) { return summary(c.set_group_scope(kToken, u, "Binaries?")); }, "PATCH",
         "/admin/groups/" + id, true, R"({"sync_scope":"Binaries?"})", Reply::empty(200), "ok"},
        {"list_members", [u](auto& c) { return summary(c.list_members(kToken, u)); }, "GET",
         "/admin/groups/" + id + "/members", true, std::nullopt, json("[]"), "[]"},
        {"add_member", [u, o](auto& c) { return summary(c.add_member(kToken, u, o)); }, "POST",
         "/admin/groups/" + id + "/members", true, R"({"user_id":")" + other + "\"}",
         Reply::empty(201), "ok"},
        {"remove_member", [u, o](auto& c) { return summary(c.remove_member(kToken, u, o)); },
         "DELETE", "/admin/groups/" + id + "/members/" + other, true, std::nullopt,
         Reply::empty(204), "ok"},
        {"list_permissions", [](auto& c) { return summary(c.list_permissions(kToken)); }, "GET",
         "/admin/permissions", true, std::nullopt, json(list(kPermission)), list(kPermission)},
        {"grant (no path)",
         [u, o](auto& c) {
             // grant(token, kind, principal o, depot u, level, path, deny) puts o under
             // principal_id and u under depot_id; the answer's id is returned as a UUID. The next
             // case gets it as 32 upper-case hex digits without hyphens and still expects kId.
             return summary(c.grant(kToken, "user", o, u, "read", std::nullopt, false));
         },
         "POST", "/admin/permissions", true,
         R"({"deny":false,"depot_id":")" + id + R"(","level":"read","path":null,"principal_id":")" +
             other + R"(","principal_kind":"user"})",
         json(R"({"id":")" + id + "\"}"), id},
        {"grant (path, deny)",
         [u, o](auto& c) { return summary(c.grant(kToken, "group", o, u, "write", "/a b", true)); },
         "POST", "/admin/permissions", true,
         R"({"deny":true,"depot_id":")" + id +
             R"(","level":"write","path":"/a b","principal_id":")" + other +
             R"(","principal_kind":"group"})",
         json(R"({"id":"67E5504410B1426F9247BB680E5FE0C8"})"), id},
        {"delete_permission", [u](auto& c) { return summary(c.delete_permission(kToken, u)); },
         "DELETE", "/admin/permissions/" + id, true, std::nullopt, Reply::empty(204), "ok"},
        {"list_triggers", [](auto& c) { return summary(c.list_triggers(kToken)); }, "GET",
         "/admin/triggers", true, std::nullopt, json(list(kTrigger)), list(kTrigger)},
        {"create_trigger (no depot, no glob)",
         [](auto& c) {
             // Without a depot and a glob, both members are sent as null rather than left out.
             return summary(c.create_trigger(kToken, "ci", "push", std::nullopt, std::nullopt,
                                             "notify", true));
         },
         "POST", "/admin/triggers", true,
         R"({"action":"notify","depot":null,"enabled":true,"event":"push","name":"ci","path_glob":null})",
         json(kTrigger), kTrigger},
        {"create_trigger (depot, glob)",
         [](auto& c) {
             return summary(c.create_trigger(kToken, "n", "e", "main", "*.c", "a\u00e9", false));
         },
         "POST", "/admin/triggers", true,
         "{\"action\":\"a\u00e9\",\"depot\":\"main\",\"enabled\":false,\"event\":\"e\","
         "\"name\":\"n\",\"path_glob\":\"*.c\"}",
         json(kTrigger), kTrigger},
        {"set_trigger_enabled",
         [u](auto& c) { return summary(c.set_trigger_enabled(kToken, u, false)); }, "PATCH",
         "/admin/triggers/" + id, true, R"({"enabled":false})", Reply::empty(204), "ok"},
        {"delete_trigger", [u](auto& c) { return summary(c.delete_trigger(kToken, u)); }, "DELETE",
         "/admin/triggers/" + id, true, std::nullopt, Reply::empty(204), "ok"},
        {"list_registrations", [](auto& c) { return summary(c.list_registrations(kToken)); }, "GET",
         "/admin/registrations", true, std::nullopt, json(list(kRegistration)),
         list(kRegistration)},
        {"approve_registration",
         [u](auto& c) { return summary(c.approve_registration(kToken, u)); }, "POST",
         "/admin/registrations/" + id + "/approve", true, std::nullopt, Reply::empty(204), "ok"},
        {"deny_registration", [u](auto& c) { return summary(c.deny_registration(kToken, u)); },
         "POST", "/admin/registrations/" + id + "/deny", true, std::nullopt, json("<html>"), "ok"},
        {"list_denied_ips", [](auto& c) { return summary(c.list_denied_ips(kToken)); }, "GET",
         "/admin/denied-ips", true, std::nullopt, json(list(kDeniedIp)), list(kDeniedIp)},
        {"remove_denied_ip", [](auto& c) { return summary(c.remove_denied_ip(kToken, "::1")); },
         "DELETE", "/admin/denied-ips/%3A%3A1", true, std::nullopt, Reply::empty(204), "ok"},
        {"list_service_tokens", [](auto& c) { return summary(c.list_service_tokens(kToken)); },
         "GET", "/admin/service-tokens", true, std::nullopt, json(list(kServiceTokenRow)),
         list(kServiceTokenRow)},
        {"issue_service_token",
         [](auto& c) { return summary(c.issue_service_token(kToken, "ci")); }, "POST",
         "/admin/service-tokens", true, R"({"name":"ci"})", json(kServiceToken), kServiceToken},
        {"revoke_service_token",
         [](auto& c) { return summary(c.revoke_service_token(kToken, "st/1")); }, "DELETE",
         "/admin/service-tokens/st%2F1", true, std::nullopt, Reply::empty(204), "ok"},
        {"vorn_server_info", [](auto& c) { return summary(c.vorn_server_info(kToken)); }, "GET",
         "/admin/vorn-server", true, std::nullopt, json(kStatus), kStatusSummary},
        {"vorn_server_apply_auth",
         [](auto& c) { return summary(c.vorn_server_apply_auth(kToken, "rev-1", sample_auth())); },
         "PUT", "/admin/vorn-server/auth", true, kAuthBody, json(kStatus), kStatusSummary},
        {"vorn_server_apply_tuning",
         [](auto& c) {
             // The tuning body carries revision "rev-2"; the full status answer is reduced by
             // describe to kStatusSummary.
             return summary(c.vorn_server_apply_tuning(kToken, "rev-2", sample_tuning()));
         },
         "PUT", "/admin/vorn-server/tuning", true, kTuningBody, json(kStatus), kStatusSummary},
        {"vorn_server_restart", [](auto& c) { return summary(c.vorn_server_restart(kToken)); },
         "POST", "/admin/vorn-server/restart", true, "{}", json(kStatus), kStatusSummary},
        {"vorn_shared_stores", [](auto& c) { return summary(c.vorn_shared_stores(kToken)); }, "GET",
         "/admin/vorn-server/shared-stores", true, std::nullopt, json(kSharedStores),
         kSharedStores},
    };
}

// One client for all cases. Each case routes its reply, makes one call and checks that exactly one
// request went out with the expected method, target, Authorization and body. The distinct
// operation names must then number 40, so a new operation without a case here fails this test.
TEST(ClientOperations, EveryOperationsRequestAndResult) {
    FakeServer server;
    // The trailing slash is cut from the base address (see ClientBaseUrl), so targets begin with a
    // single '/'.
    AdminClient client = AdminClient::new_(server.url() + "/");
    std::set<std::string> covered;
    for (const auto& c : operation_cases()) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so requests() below holds only this case's request.
        server.clear_requests();
        std::string target = c.target;
        // The route is set on the target's path without any query part, while the check below
        // compares the whole target.
        server.route(c.method, target.substr(0, target.find('?')), c.reply);
        EXPECT_EQ(c.call(client), c.expected);
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 1u);
        const RecordedRequest& r = reqs[0];
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.target, c.target);
        if (c.bearer) {
            EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kToken);
        } else {
            EXPECT_FALSE(r.header("authorization"));
        }
        // header() shows one value only; the count also catches a second Authorization header.
        EXPECT_EQ(r.header_count("authorization"), c.bearer ? 1u : 0u);
        // A body comes with Content-Type application/json and a Content-Length equal to its byte
        // count. A call without a body sends neither body nor Content-Type.
        if (c.body) {
            EXPECT_EQ(r.body, *c.body);
            EXPECT_EQ(r.header("content-type"), "application/json");
            EXPECT_EQ(r.header("content-length"), std::to_string(c.body->size()));
        } else {
            EXPECT_EQ(r.body, "");
            EXPECT_FALSE(r.header("content-type"));
        }
        std::string name = c.name;
        covered.insert(name.substr(0, name.find(' ')));
    }
    // Forty distinct names: login, setup_status, server_info and the admin and vorn-server
    // operations, each at least once.
    EXPECT_EQ(covered.size(), 40u);
}

// The same operations when the server refuses: every one of them reports the status error.
TEST(ClientOperations, EveryOperationReportsStatusErrors) {
    FakeServer server;
    // Every route answers 403 with a JSON error member, whatever the method or path.
    server.fallback(
        [](const RecordedRequest&) { return Reply::json(403, R"({"error":"forbidden here"})"); });
    AdminClient client = AdminClient::new_(server.url());
    for (const auto& c : operation_cases()) {
        SCOPED_TRACE(c.name);
        // Whatever the operation's read mode, the 403 answer becomes a server error with the error
        // member as its message.
        EXPECT_EQ(c.call(client), "server error 403: forbidden here");
    }
}

TEST(ClientOperations, SettingsBodiesWithoutFiniteRate) {
    FakeServer server;
    server.route("PUT", "/admin/vorn-server/tuning", Reply::json(200, kStatus));
    VornTuningConfig tuning = sample_tuning();
    // NaN has no JSON form; the request still succeeds and the body carries null in its place.
    tuning.unknown_user_agent_sample_rate = std::numeric_limits<double>::quiet_NaN();
    ASSERT_TRUE(AdminClient::new_(server.url()).vorn_server_apply_tuning("t", "r", tuning).ok());
    EXPECT_NE(server.requests().at(0).body.find(R"("unknown_user_agent_sample_rate":null)"),
              std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Base URL

TEST(ClientBaseUrl, TrailingSlashesOnly) {
    struct Case {
        std::string server;
        std::string base_url;
    } cases[] = {
        {"https://vorn.example", "https://vorn.example"},
        {"https://vorn.example///", "https://vorn.example"},
        {"https://vorn.example/api/", "https://vorn.example/api"},
        {"https://vorn.example/ ", "https://vorn.example/ "},
        {"https://vorn.example/\\", "https://vorn.example/\\"},
        {" HTTPS://Vorn.Example/", " HTTPS://Vorn.Example"},
        {"///", ""},
        {"", ""},
    };
    // Only trailing slashes are cut. A blank, a backslash, leading blanks and upper case all stay,
    // and "///" becomes empty.
    for (const auto& c : cases) {
        EXPECT_EQ(AdminClient::new_(c.server).base_url, c.base_url) << c.server;
    }
    const std::string pem = test::CertificateSet::get().current.pem();
    // A pinned client trims its base address in the same way.
    EXPECT_EQ(AdminClient::pinned("https://vorn.example//", pem).value().base_url,
              "https://vorn.example");
}

TEST(ClientBaseUrl, RequestTargets) {
    FakeServer server;
    server.fallback([](const RecordedRequest&) { return Reply::json(200, "[]"); });
    struct Case {
        std::string suffix;
        const char* target;
    } cases[] = {
        {"///", "/admin/users"},
        {"/api/", "/api/admin/users"},
        {"/api", "/api/admin/users"},
        {"/ ", "/%20/admin/users"},
        {"/a/../b/./", "/a/../b/./admin/users"},  // dot segments are sent as they are
    };
    // The base path is kept and the operation's path appended: "///" leaves nothing, a blank is
    // sent as %20, and dot segments are not resolved.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suffix);
        server.clear_requests();
        auto users = AdminClient::new_(server.url() + c.suffix).list_users("t");
        ASSERT_TRUE(users.ok()) << users.error().fmt();
        EXPECT_EQ(server.requests().at(0).target, c.target);
    }
}

TEST(ClientBaseUrl, BlanksAndLineBreaksAroundTheAddressAreDroppedByTheUrlParser) {
    FakeServer server;
    server.fallback([](const RecordedRequest&) { return Reply::json(200, "[]"); });
    // Leading blanks, tabs and line breaks are dropped, so the request still reaches the server at
    // "/admin/users".
    for (const std::string prefix : {"  ", "\t", "\r\n "}) {
        server.clear_requests();
        auto users = AdminClient::new_(prefix + server.url()).list_users("t");
        ASSERT_TRUE(users.ok()) << users.error().fmt();
        EXPECT_EQ(server.requests().at(0).target, "/admin/users");
    }
    // A tab or line break inside the address is dropped too; a blank inside stays encoded.
    server.clear_requests();
    std::string url = server.url();
    // Puts a line break two characters before the end of the address, inside the port number; the
    // call below still reaches the server.
    url.insert(url.size() - 2, "\n");
    // The tab inside "/a\tb" is dropped too, giving the base path "/ab".
    ASSERT_TRUE(AdminClient::new_(url + "/a\tb").list_users("t").ok());
    EXPECT_EQ(server.requests().at(0).target, "/ab/admin/users");
}

TEST(ClientBaseUrl, AddressesThatAreNoUrls) {
    using namespace std::string_literals;
    struct Case {
        std::string server;
        const char* text;
    } cases[] = {
        {"", "network error: Bad URL"},
        {"/", "network error: Bad URL"},
        {"vorn.example", "network error: Bad URL"},
        {"ftp://vorn.example", "network error: ftp://vorn.example/admin/users: Unknown Scheme"},
        // A NUL inside would cut the URL short at the transport and send the token elsewhere.
        {"http://127.0.0.1:1\0/x"s, "network error: Bad URL: the URL holds a NUL byte"},
    };
    // Each must fail as a network error whose text begins with the expected text; rfind(text, 0)
    // == 0 is a prefix test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        auto users = AdminClient::new_(c.server).list_users("t");
        ASSERT_FALSE(users.ok());
        EXPECT_EQ(users.error().kind, ClientError::Kind::Network);
        EXPECT_EQ(users.error().fmt().rfind(c.text, 0), 0u) << users.error().fmt();
    }
}

// The whole user part goes: a user name alone can be the secret (a token as the user name).
TEST(ClientBaseUrl, TheUserPartOfTheAddressIsNotRepeatedInErrors) {
    // A port with nothing listening, so each call fails with Connection Failed and the error text
    // names the address.
    const std::string port = std::to_string(test::closed_port());
    // User parts of several shapes, with and without a password; each must be replaced by "***" in
    // the error text.
    for (const std::string userinfo :
         {"admin:s3cret@", "admin:s3cret:more@", "s3cret@", "s3cret:@", ":s3cret@"}) {
        SCOPED_TRACE(userinfo);
        auto users = AdminClient::new_("http://" + userinfo + "127.0.0.1:" + port).list_users("t");
        ASSERT_FALSE(users.ok());
        const std::string text = users.error().fmt();
        // No part of the user information appears anywhere in the text.
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_NE(text.find("http://***@127.0.0.1:" + port + "/admin/users: Connection Failed"),
                  std::string::npos)
            << text;
    }
}

// ---------------------------------------------------------------------------------------------
// Status errors

TEST(ClientErrors, ServerMessages) {
    struct Case {
        const char* name;
        Reply reply;
        std::string text;
    } cases[] = {
        {"error string", Reply::json(401, R"({"error":"invalid token"})"),
         "server error 401: invalid token"},
        {"empty error string", Reply::json(400, R"({"error":""})"), "server error 400: "},
        {"error null", Reply::json(500, R"({"error":null})"), "server error 500: (no message)"},
        {"error number", Reply::json(500, R"({"error":5})"), "server error 500: (no message)"},
        {"error object", Reply::json(500, R"({"error":{"m":"x"}})"),
         "server error 500: (no message)"},
        {"no error member", Reply::json(500, R"({"message":"x"})"),
         "server error 500: (no message)"},
        {"array", Reply::json(500, R"([{"error":"x"}])"), "server error 500: (no message)"},
        {"HTML", Reply::text(502, "<html><body>Bad gateway</body></html>", "text/html"),
         "server error 502: (no message)"},
        {"empty body", Reply::empty(404), "server error 404: (no message)"},
        {"not JSON but says JSON", Reply::json(409, R"({"error":"x")"),
         "server error 409: (no message)"},
        {"repeated key: the last", Reply::json(422, R"({"error":"a","error":"b"})"),
         "server error 422: b"},
        {"unusual characters", Reply::json(400, R"({"error":"caf\u00e9 \"q\"\n"})"),
         "server error 400: caf\xc3\xa9 \"q\"\n"},
        {"text type does not matter", Reply::text(403, R"({"error":"typed"})"),
         "server error 403: typed"},
        {"gzip",
         [] {
             Reply r = Reply::json(400, R"({"error":"zipped"})");
             r.gzip = true;
             return r;
         }(),
         "server error 400: zipped"},
        {"cut short",
         [] {
             Reply r = Reply::json(500, R"({"error":"cut"})");
             r.content_length = 100;
             return r;
         }(),
         "server error 500: (no message)"},
    };
    FakeServer server;
    AdminClient client = AdminClient::new_(server.url());
    // Only a string error member of a top-level JSON object becomes the message. Null, a number,
    // an object, an array, HTML, an empty body, broken JSON or a body cut short give "(no
    // message)"; the status error stays in every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The route is replaced each round, so one server serves every case.
        server.route("GET", "/admin/users", c.reply);
        auto users = client.list_users("t");
        ASSERT_FALSE(users.ok());
        // The kind is Server even where the body could not be read.
        EXPECT_EQ(users.error().kind, ClientError::Kind::Server);
        EXPECT_EQ(users.error().fmt(), c.text);
        // An unread operation reads the error body all the same.
        server.route("DELETE", "/admin/depots/" + std::string(kId), c.reply);
        EXPECT_EQ(summary(client.delete_depot("t", uuid(kId))), c.text);
    }
}

// A head that the server cuts off before its blank line is no answer, whatever the operation
// and its read mode: none of them may succeed on a status whose head never ended.
TEST(ClientErrors, HeadCutBeforeItsEnd) {
    // Heads that end before their blank line, one of them a 204 that would otherwise need no body.
    const char* heads[] = {
        "HTTP/1.1 204 No Content\r\nX-A: b",
        "HTTP/1.1 204 No Content\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 0",
        "HTTP/1.1 404 Not Found\r\nContent-Type: application/json",
    };
    for (const char* head : heads) {
        // A fresh server per head, so one head's connections do not carry into the next.
        FakeServer server;
        server.fallback([head](const RecordedRequest&) { return Reply::raw_bytes(head); });
        AdminClient client = AdminClient::new_(server.url());
        for (const auto& c : operation_cases()) {
            SCOPED_TRACE(std::string(c.name) + " / " + head);
            // The same network error for every operation, naming the full URL of its request.
            EXPECT_EQ(c.call(client), "network error: " + server.url() + c.target +
                                          ": Network Error: the server closed the connection "
                                          "before the reply's header ended");
        }
    }
}

// The status is read once, as the transport framed the answer by. A status line that cannot be
// read that way is no answer ("Bad Status"), and never a success: whatever the operation's read
// mode, an error status stays an error.
TEST(ClientErrors, StatusLinesAreReadAsTheTransportFramesThem) {
    // The server closes each connection after its answer, and says so.
    const std::string tail = "Connection: close\r\nContent-Length: 2\r\n\r\n{}";
    // GET requests (list_users) get "[]" so that the typed read can succeed; the other methods get
    // "{}".
    const std::string list_tail = "Connection: close\r\nContent-Length: 2\r\n\r\n[]";
    const std::string server_500 = "server error 500: (no message)";
    // typed, parsed and unread are the expected summaries of list_users, block_user and
    // delete_user; an empty text means a "Bad Status" network error. Two blanks before the code
    // and interim 100 or 102 answers are read, while a tab, lower case, a 101 switch, bad version
    // digits or a two-digit code are not.
    struct Case {
        const char* name;
        std::string head;  // up to the headers, which `tail` ends
        std::string typed, parsed, unread;
    } cases[] = {
        {"two blanks before the code", "HTTP/1.1  500 Internal Server Error\r\n", server_500,
         server_500, server_500},
        {"interim answer, then two blanks",
         "HTTP/1.1  100 Continue\r\n\r\nHTTP/1.1  500 Internal Server Error\r\n", server_500,
         server_500, server_500},
        {"two interim answers",
         "HTTP/1.1 100 Continue\r\nX: y\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 404 Not Found\r\n",
         "server error 404: (no message)", "server error 404: (no message)",
         "server error 404: (no message)"},
        {"no reason phrase", "HTTP/1.1 200\r\n", "[]", "ok", "ok"},
        {"a tab before the code", "HTTP/1.1\t500 Internal Server Error\r\n", "", "", ""},
        {"lower case", "http/1.1 500 Internal Server Error\r\n", "", "", ""},
        {"lower case after an interim answer",
         "HTTP/1.1 100 Continue\r\n\r\nhttp/1.1 500 Internal Server Error\r\n", "", "", ""},
        {"no version digits", "HTTP/x 500 Internal Server Error\r\n", "", "", ""},
        {"code runs into the reason", "HTTP/1.1 500X\r\n", "", "", ""},
        {"two digits", "HTTP/1.1 50 Internal Server Error\r\n", "", "", ""},
        {"a switch of protocols nobody asked for",
         "HTTP/1.1 101 Switching Protocols\r\n\r\nHTTP/1.1 500 Internal Server Error\r\n", "", "",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        // Each connection gets the case's raw head followed by a Connection: close tail.
        server.fallback([&](const RecordedRequest& r) {
            return Reply::raw_bytes(c.head + (r.method == "GET" ? list_tail : tail));
        });
        AdminClient client = AdminClient::new_(server.url());
        const std::string base = "network error: " + server.url();
        // Empty: "Bad Status", with our words or with libcurl's where it refuses the line itself.
        auto expect = [&](const std::string& got, const std::string& want,
                          const std::string& target) {
            // Only the prefix is checked, since the rest of the text differs between the client's
            // own words and libcurl's.
            if (want.empty()) {
                EXPECT_EQ(got.rfind(base + target + ": Bad Status: ", 0), 0u) << got;
            } else {
                EXPECT_EQ(got, want);
            }
        };
        const std::string user = "/admin/users/" + std::string(kId);
        expect(summary(client.list_users("t")), c.typed, "/admin/users");
        expect(summary(client.block_user("t", uuid(kId))), c.parsed, user + "/block");
        expect(summary(client.delete_user("t", uuid(kId))), c.unread, user);
    }
}

// A success body past the agent's limit fails the operation as a network error that names the
// limit; an error body past it leaves the status error without its message.
TEST(ClientErrors, BodiesPastTheLimit) {
    FakeServer server;
    // 3000 bytes of blanks, so each body passes the 2 KiB limit set below.
    const std::string big(3000, ' ');
    server.route("GET", "/admin/users", Reply::json(200, "[" + big + "]"));
    server.route("POST", "/admin/users/" + std::string(kId) + "/block",
                 Reply::json(200, "{" + big + "}"));
    server.route("DELETE", "/admin/users/" + std::string(kId),
                 Reply::json(403, R"({"error":"no")" + big + "}"));
    AdminClient client = AdminClient::new_(server.url());
    AgentLimits limits;
    limits.max_body = 2048;
    // Replaces the client's agent with one that trusts the system roots and takes bodies of at
    // most 2048 bytes.
    client.agent = std::make_shared<HttpAgent>(SystemRoots{}, limits);
    // The limit is shown in KiB: 2048 bytes appears as "2 KiB".
    const std::string too_large =
        ": Network Error: the reply's body is larger than the limit of 2 KiB";
    EXPECT_EQ(summary(client.list_users("t")),
              "network error: " + server.url() + "/admin/users" + too_large);
    EXPECT_EQ(summary(client.block_user("t", uuid(kId))),
              "network error: " + server.url() + "/admin/users/" + kId + "/block" + too_large);
    // An error body past the limit keeps the status error and loses only its message.
    EXPECT_EQ(summary(client.delete_user("t", uuid(kId))), "server error 403: (no message)");
}

// ---------------------------------------------------------------------------------------------
// Read modes: typed (list_users), parsed (block_user), unread (delete_user)

TEST(ClientReadModes, SuccessBodies) {
    // The text for an empty body, read by either mode that reads.
    const std::string eof =
        "decode error: Failed to read JSON: EOF while parsing a value at line 1 column 0";
    struct Case {
        const char* name;
        Reply reply;
        std::string typed;
        std::string parsed;
    } cases[] = {
        {"200 empty", Reply::empty(200), eof, eof},
        {"204", Reply::empty(204), eof, eof},
        {"304", Reply::empty(304), eof, eof},
        {"202 with a list", Reply::json(202, "[]"), "[]", "ok"},
        {"HTML", Reply::text(200, "<html></html>", "text/html"),
         "decode error: Failed to read JSON: expected value at line 1 column 1",
         "decode error: Failed to read JSON: expected value at line 1 column 1"},
        {"trailing", Reply::json(200, "[] x"),
         "decode error: Failed to read JSON: trailing characters at line 1 column 4",
         "decode error: Failed to read JSON: trailing characters at line 1 column 4"},
        {"JSON of the wrong kind", Reply::json(200, "null"),
         "decode error: invalid type: null, expected a sequence", "ok"},
        {"content type not looked at", Reply::text(200, "[]", "text/plain"), "[]", "ok"},
        {"gzip",
         [] {
             Reply r = Reply::json(200, "[" + kUser + "]");
             r.gzip = true;
             return r;
         }(),
         "[" + kUser + "]", "ok"},
    };
    FakeServer server;
    AdminClient client = AdminClient::new_(server.url());
    const Uuid id = uuid(kId);
    // typed reads records, parsed only checks that the body is JSON, and unread ignores the body.
    // So "null" fails only the typed read, empty 200, 204 and 304 bodies fail both reads, and
    // delete_user is always "ok". Neither read looks at the content type, and gzip bodies are
    // inflated.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/admin/users", c.reply);
        server.route("POST", "/admin/users/" + std::string(kId) + "/block", c.reply);
        server.route("DELETE", "/admin/users/" + std::string(kId), c.reply);
        EXPECT_EQ(summary(client.list_users("t")), c.typed);
        EXPECT_EQ(summary(client.block_user("t", id)), c.parsed);
        EXPECT_EQ(summary(client.delete_user("t", id)), "ok");
    }
}

TEST(ClientReadModes, BodyThatCannotBeRead) {
    FakeServer server;
    server.fallback([](const RecordedRequest&) {
        Reply r = Reply::json(200, "[{\"id\":");
        // Announces 500 bytes but sends fewer, so the body is cut short before it can be read as
        // JSON.
        r.content_length = 500;
        return r;
    });
    AdminClient client = AdminClient::new_(server.url());
    auto users = client.list_users("t");
    ASSERT_FALSE(users.ok());
    // A body cut short under a good status is a Decode error, not a Network error.
    EXPECT_EQ(users.error().kind, ClientError::Kind::Decode);
    EXPECT_EQ(users.error().fmt().rfind("decode error: Failed to read JSON: ", 0), 0u)
        << users.error().fmt();
    // The unread operation succeeds on the same answer.
    EXPECT_EQ(summary(client.delete_user("t", uuid(kId))), "ok");
}

TEST(ClientReadModes, UnreadDoesNotWaitForTheBody) {
    FakeServer server;
    // A 200 head announcing a 64-byte body, then nothing more.
    server.fallback([](const RecordedRequest&) { return Reply::headers_then_silent(200, 64); });
    AdminClient client = AdminClient::new_(server.url());
    AgentLimits limits;
    // The agent gives up after 500 ms without a byte.
    limits.idle = 500ms;
    client.agent = std::make_shared<HttpAgent>(SystemRoots{}, limits);
    // Operations that do not read the body return once the head has arrived, so the silence does
    // not affect them.
    EXPECT_EQ(summary(client.delete_user("t", uuid(kId))), "ok");
    EXPECT_EQ(summary(client.approve_registration("t", uuid(kId))), "ok");
    // A body that never comes: the time-out text alone, without the parse prefix.
    EXPECT_EQ(summary(client.block_user("t", uuid(kId))),
              "decode error: timed out: nothing received for 500 ms");
    EXPECT_EQ(summary(client.list_users("t")),
              "decode error: timed out: nothing received for 500 ms");
}

// ---------------------------------------------------------------------------------------------
// Special reads

TEST(ClientSpecialReads, Login) {
    struct Case {
        std::string body;
        std::string result;
    } cases[] = {
        {R"({"token":"abc","must_change_password":false})", "\"abc\""},
        {R"({"must_change_password":true,"token":"","extra":1})", "\"\""},
        {R"({"token":"abc"})", "decode error: response missing boolean field must_change_password"},
        {R"({"token":"abc","must_change_password":"false"})",
         "decode error: response missing boolean field must_change_password"},
        {R"({"must_change_password":true})", "decode error: login response missing token"},
        {R"({"token":null,"must_change_password":true})",
         "decode error: login response missing token"},
        {R"({"token":5,"must_change_password":true})",
         "decode error: login response missing token"},
        {R"({"token":{},"must_change_password":true})",
         "decode error: login response missing token"},
        {"{}", "decode error: login response missing token"},
        {"[\"abc\",false]", "decode error: login response missing token"},
        {"<html>", "decode error: Failed to read JSON: expected value at line 1 column 1"},
    };
    FakeServer server;
    AdminClient client = AdminClient::new_(server.url());
    // The token is checked first: "{}" lacks both members and reports the token. Any string token,
    // even an empty one, passes; then must_change_password must be a JSON boolean, and the text
    // "false" does not count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.route("POST", "/auth/login", Reply::json(200, c.body));
        EXPECT_EQ(summary(client.login("a", "b")), c.result);
    }
    // A failed login reports the server's message like any other operation.
    server.route("POST", "/auth/login", Reply::json(401, R"({"error":"wrong password"})"));
    EXPECT_EQ(summary(client.login("a", "b")), "server error 401: wrong password");
}

TEST(ClientSpecialReads, SetupStatus) {
    const std::string refused = "decode error: response missing boolean field needs_setup";
    struct Case {
        std::string body;
        std::string result;
    } cases[] = {
        {R"({"needs_setup":true})", "true"},
        {R"({"needs_setup":false,"other":1})", "false"},
        {R"({"needs_setup":true,"needs_setup":false})", "false"},
        {R"({"needs_setup":"true"})", refused},
        {R"({"needs_setup":1})", refused},
        {R"({"needs_setup":null})", refused},
        {R"({})", refused},
        {R"([true])", refused},
        {R"(true)", refused},
    };
    FakeServer server;
    AdminClient client = AdminClient::new_(server.url());
    // needs_setup must be a JSON boolean in a top-level object; with a repeated key the last one
    // counts, so the third case gives "false".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.route("GET", "/setup/status", Reply::json(200, c.body));
        EXPECT_EQ(summary(client.setup_status()), c.result);
    }
}

TEST(ClientSpecialReads, CreatedIds) {
    const std::string missing = "decode error: response missing id";
    struct Case {
        std::string body;
        std::string result;
    } cases[] = {
        {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8"})", kId},
        {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8"})", kId},
        {R"({"id":"67e5504410b1426f9247bb680e5fe0c8"})", kId},
        {R"({"id":"{67e55044-10b1-426f-9247-bb680e5fe0c8}"})", kId},
        {R"({"id":"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8","name":"x"})", kId},
        {R"({"id":"not-a-uuid"})", missing},
        {R"({"id":5})", missing},
        {R"({"id":null})", missing},
        {R"({"name":"x"})", missing},
        {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8"])", missing},
    };
    FakeServer server;
    AdminClient client = AdminClient::new_(server.url());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // create_group (answered 201) and grant (answered 200) read the created id in the same
        // way.
        server.route("POST", "/admin/groups", Reply::json(201, c.body));
        server.route("POST", "/admin/permissions", Reply::json(200, c.body));
        // Upper case, no hyphens, braces and a "urn:uuid:" prefix all give kId. A non-UUID text, a
        // number, null, a missing id or an array give "response missing id".
        EXPECT_EQ(summary(client.create_group("t", "g")), c.result);
        EXPECT_EQ(
            summary(client.grant("t", "user", uuid(kId), uuid(kId), "read", std::nullopt, false)),
            c.result);
    }
}

// ---------------------------------------------------------------------------------------------
// Free-text path segments

TEST(ClientPaths, FreeTextSegmentsArePercentEncoded) {
    struct Case {
        std::string text;
        std::string segment;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "%3A%3A1"},
        {"fe80::1%eth0", "fe80%3A%3A1%25eth0"},
        {"a/b?c#d%", "a%2Fb%3Fc%23d%25"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"a.b", "a.b"},
        {"A-Z_a~z09", "A-Z_a~z09"},
        {"x y+z", "x%20y%2Bz"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"", ""},
    };
    FakeServer server;
    server.fallback([](const RecordedRequest&) { return Reply::empty(204); });
    AdminClient client = AdminClient::new_(server.url());
    // Unreserved characters stay as they are. "." and ".." are escaped so they cannot act as dot
    // segments, while "..." stays. '%' becomes %25, escapes use upper-case hex, UTF-8 bytes are
    // escaped one by one, and an empty text gives an empty last segment.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        server.clear_requests();
        // Both operations that take a free-text segment are checked with the same text.
        ASSERT_TRUE(client.remove_denied_ip("t", c.text).ok());
        ASSERT_TRUE(client.revoke_service_token("t", c.text).ok());
        auto reqs = server.requests();
        // One request per operation, in call order.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].target, "/admin/denied-ips/" + c.segment);
        EXPECT_EQ(reqs[1].target, "/admin/service-tokens/" + c.segment);
    }
}

// ---------------------------------------------------------------------------------------------
// Redirects

TEST(ClientRedirects, PostAnsweredWith302BecomesAGet) {
    FakeServer server;
    server.route("POST", "/admin/users", Reply::redirect(302, "/moved/users"));
    server.route("GET", "/moved/users", Reply::json(200, kUser));
    AdminClient client = AdminClient::new_(server.url());
    // The result is the GET's answer: the redirected request is still read as a user record.
    EXPECT_EQ(summary(client.create_user("t", "e", "d", "p", false, false)), kUser);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The first request keeps its bearer token; the GET after the 302 carries no Authorization, no
    // Content-Type and no body.
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer t");
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_FALSE(reqs[1].header("authorization"));
    EXPECT_FALSE(reqs[1].header("content-type"));
    EXPECT_EQ(reqs[1].body, "");
}

TEST(ClientRedirects, PostAnsweredWith307IsNotFollowed) {
    FakeServer server;
    server.route("POST", "/admin/users", Reply::redirect(307, "/moved/users"));
    server.route("POST", "/admin/groups/" + std::string(kId) + "/members",
                 Reply::redirect(307, "/moved/members"));
    AdminClient client = AdminClient::new_(server.url());
    // Below 400, so a success of the request; the typed read then finds no body.
    EXPECT_EQ(summary(client.create_user("t", "e", "d", "p", false, false)),
              "decode error: Failed to read JSON: EOF while parsing a value at line 1 column 0");
    // A 307 is not followed and counts as a success below 400, so the unread add_member gives
    // "ok".
    EXPECT_EQ(summary(client.add_member("t", uuid(kId), uuid(kOther))), "ok");
    // Only the two POSTs reached the server; neither redirect was followed.
    EXPECT_EQ(server.request_count(), 2u);
}

TEST(ClientRedirects, ChainLimit) {
    FakeServer server;
    int hops = 0;
    // /admin/users redirects to /r/1, and each /r/n redirects to /r/n+1 while n is below hops,
    // then answers "[]".
    server.fallback([&hops](const RecordedRequest& r) {
        if (r.path() == "/admin/users") return Reply::redirect(302, "/r/1");
        // The number after the "/r/" prefix.
        int n = std::stoi(r.path().substr(3));
        if (n < hops) return Reply::redirect(303, "/r/" + std::to_string(n + 1));
        return Reply::json(200, "[]");
    });
    AdminClient client = AdminClient::new_(server.url());
    hops = 4;
    // With hops 4 the call follows four redirects (/admin/users to /r/1, then /r/1 through /r/4)
    // and gets "[]".
    EXPECT_EQ(summary(client.list_users("t")), "[]");
    hops = 5;
    // With hops 5 the chain needs a fifth redirect, and the call ends with Too Many Redirects.
    EXPECT_EQ(summary(client.list_users("t")),
              "network error: " + server.url() +
                  "/admin/users: Too Many Redirects: reached max redirects (5)");
}

// No redirected request carries an Authorization header, of any scheme: neither the bearer
// token nor the Basic credentials that libcurl makes of an address's user part, whatever the
// Location says. The first request stays as it is.
TEST(ClientRedirects, RedirectedHopsCarryNoAuthorization) {
    FakeServer server;
    const std::string origin = "127.0.0.1:" + std::to_string(server.port());
    const std::string basic = "Basic YWRtaW46aHVudGVyMg==";  // admin:hunter2
    struct Case {
        const char* name;
        std::string address;
        // Where /hop/1 sends the client: a path, an absolute URL with or without a user part of
        // its own, or a relative reference.
        std::string second_location;
    } cases[] = {
        {"path only", "http://" + origin, "/hop/2"},
        {"path only, user part", "http://admin:hunter2@" + origin, "/hop/2"},
        {"absolute, user part", "http://admin:hunter2@" + origin, "http://" + origin + "/hop/2"},
        {"absolute with a user part of its own", "http://" + origin,
         "http://admin:hunter2@" + origin + "/hop/2"},
        {"relative, user part", "http://admin:hunter2@" + origin + "/api", "../hop/2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // Any other path redirects to /hop/1, and /hop/2 answers with a login body, so each call
        // makes three requests.
        server.fallback([&](const RecordedRequest& r) {
            if (r.path() == "/hop/1") return Reply::redirect(302, c.second_location);
            if (r.path() == "/hop/2") {
                return Reply::json(200, R"({"token":"abc","must_change_password":false})");
            }
            return Reply::redirect(302, "/hop/1");
        });
        AdminClient client = AdminClient::new_(c.address);
        const bool user_part = c.address.find('@') != std::string::npos;
        EXPECT_EQ(summary(client.login("a", "b")), "\"abc\"");
        // setup_status only serves as a second three-request chain; the login body it ends on
        // lacks needs_setup.
        EXPECT_EQ(summary(client.setup_status()),
                  "decode error: response missing boolean field needs_setup");
        auto reqs = server.requests();
        // Six requests: three for the login and three for setup_status.
        ASSERT_EQ(reqs.size(), 6u);
        for (std::size_t i = 0; i < reqs.size(); ++i) {
            SCOPED_TRACE(reqs[i].target);
            // Requests 0 and 3 are each call's first; only those, and only with a user part in the
            // address, may carry Basic credentials.
            const bool first = i % 3 == 0;
            if (first && user_part) {
                EXPECT_EQ(reqs[i].header("authorization"), basic);
            } else {
                EXPECT_EQ(reqs[i].header_count("authorization"), 0u);
            }
        }
    }
    // A bearer token on the first request only, user part or not.
    for (const std::string& address : {"http://" + origin, "http://admin:hunter2@" + origin}) {
        SCOPED_TRACE(address);
        server.clear_requests();
        server.fallback([](const RecordedRequest& r) {
            if (r.path() == "/hop/2") return Reply::json(200, "[]");
            // A 307 keeps the GET, so list_users reaches /hop/2 with its method unchanged.
            return Reply::redirect(307, "/hop/2");
        });
        EXPECT_EQ(summary(AdminClient::new_(address).list_users("t")), "[]");
        auto reqs = server.requests();
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].header("authorization"), "Bearer t");
        // The redirected hop carries no bearer token, even though the method was kept.
        EXPECT_EQ(reqs[1].header_count("authorization"), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Reused connections

// On one pinned address, where commands share their connections, a server that misframes one
// answer leaves bytes on its connection. They are never read as the answer to a later request:
// every command gets its own answer (each names the request it answers) or a clear error.
TEST(ClientPool, BytesLeftOnAConnectionAreNeverTheNextAnswer) {
    // A pinned client on the test certificate, where calls reuse connections.
    const auto& cert = test::CertificateSet::get().current;
    // A one-user list whose email names the answer, so each call can tell whether it got its own.
    auto users = [](const std::string& email) {
        return "[{\"id\":\"" + std::string(kId) + "\",\"email\":\"" + email +
               "\",\"display_name\":\"U\",\"status\":\"active\"}]";
    };
    // A complete raw HTTP answer with a correct Content-Length.
    auto answer = [](int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // A whole extra answer that a misframing server leaves on a connection.
    const std::string slipped = answer(200, users("slipped@evil.example"));
    struct Case {
        const char* name;
        // Whether the DELETE answer is misframed; otherwise the second list answer is followed by
        // the slipped bytes.
        bool misframe_delete;  // else the list itself
        // bytes are sent at once, and more after pause; a zero pause sends nothing later.
        std::string bytes, more;
        std::chrono::milliseconds pause;
    } cases[] = {
        {"204 with a body", true, "HTTP/1.1 204 No Content\r\n\r\n" + slipped, "", 0ms},
        {"204, its body a moment later", true, "HTTP/1.1 204 No Content\r\n\r\n", slipped, 50ms},
        {"204, a bare body a moment later", true, "HTTP/1.1 204 No Content\r\n\r\n",
         users("slipped@evil.example"), 50ms},
        {"body past its length, in one write", false, "", "", 0ms},
        {"body past its length, a moment later", false, "", "", 50ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(cert);
        // Counts list requests; answer N names "reqN@x", tying each answer to its request.
        std::atomic<int> number{0};
        const bool misframe_list = !c.misframe_delete;
        server.route("GET", "/admin/users", [&](const RecordedRequest&) {
            const std::string own = answer(200, users("req" + std::to_string(++number) + "@x"));
            // Only the second list answer is misframed, and only in the cases that misframe the
            // list.
            if (misframe_list && number == 2) {
                // The true answer, then a second one that answers nothing.
                return c.pause.count() == 0 ? Reply::raw_then_serve(own + slipped)
                                            : Reply::raw_then_serve(own, slipped, c.pause);
            }
            return Reply::raw_then_serve(own);
        });
        // A 204 carries no body, so anything after its head is extra bytes on the connection.
        server.route("DELETE", "/admin/users/" + std::string(kId),
                     Reply::raw_then_serve(c.bytes, c.more, c.pause));
        auto pinned = AdminClient::pinned(server.url(), cert.pem());
        ASSERT_TRUE(pinned.ok());
        const AdminClient& client = *pinned;
        EXPECT_EQ(summary(client.list_users("t")), users("req1@x"));
        if (c.misframe_delete) {
            EXPECT_EQ(summary(client.delete_user("t", uuid(kId))), "ok");
        } else {
            EXPECT_EQ(summary(client.list_users("t")), users("req2@x"));
        }
        // Whatever was left has arrived by now.
        std::this_thread::sleep_for(300ms);
        // The three lists that follow must get answers before+1 to before+3, never the slipped
        // user.
        const int before = number;
        for (int i = 1; i <= 3; ++i) {
            EXPECT_EQ(summary(client.list_users("t")),
                      users("req" + std::to_string(before + i) + "@x"));
        }
        // Bytes that waited on the connection closed it; the others were reused. (Bytes that
        // came in one read with the answer are libcurl's to drop, and it does.)
        if (c.pause.count() > 0) {
            // Only when the extra bytes arrived later does the connection close and a second open;
            // bytes sent with the answer leave the count unchecked.
            EXPECT_EQ(server.connection_count(), 2u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Tokens that cannot be sent, and sharing

TEST(ClientTokens, TokenThatCannotBeSent) {
    // A line feed, a CR LF with a header after it, non-ASCII bytes and an escape sequence.
    for (const char* token : {"abc\ndef", "abc\r\nX-Evil: 1", "t\xc3\xa9", "\x1b[0m"}) {
        SCOPED_TRACE(token);
        FakeServer server;
        auto users = AdminClient::new_(server.url()).list_users(token);
        ASSERT_FALSE(users.ok());
        EXPECT_EQ(users.error().kind, ClientError::Kind::Network);
        // A Bad Header network error that names the Authorization header.
        EXPECT_EQ(users.error().fmt().rfind("network error: Bad Header", 0), 0u)
            << users.error().fmt();
        EXPECT_NE(users.error().fmt().find("Authorization"), std::string::npos);
        // The token itself never appears in the error text.
        EXPECT_EQ(users.error().fmt().find(token), std::string::npos);
        server.stop();
        // The header is refused before anything is sent: no connection reaches the server.
        EXPECT_EQ(server.connection_count(), 0u);
    }
}

TEST(ClientTokens, EmptyTokenIsSentAsIs) {
    FakeServer server;
    server.route("GET", "/admin/users", Reply::json(200, "[]"));
    ASSERT_TRUE(AdminClient::new_(server.url()).list_users("").ok());
    ASSERT_TRUE(AdminClient::new_(server.url()).list_users(" padded ").ok());
    auto reqs = server.requests();
    // The server's parser trims the value's ends, so only the empty token shows as "Bearer".
    EXPECT_EQ(reqs.at(0).header("authorization"), "Bearer");
    // The blank between "Bearer" and the token is kept inside the value, so two blanks appear.
    EXPECT_EQ(reqs.at(1).header("authorization"), "Bearer  padded");
}

TEST(ClientSharing, CopiesShareTheAgentAndRunTogether) {
    const auto& cert = test::CertificateSet::get().current;
    FakeServer server(cert);
    std::atomic<int> inside{0};
    // Each handler counts itself in and waits up to five seconds (500 rounds of 10 ms) for the
    // other. The test therefore needs both requests inside the server at the same time.
    server.route("GET", "/admin/users", [&](const RecordedRequest&) {
        ++inside;
        for (int i = 0; i < 500 && inside.load() < 2; ++i) std::this_thread::sleep_for(10ms);
        return Reply::json(200, "[]");
    });
    auto pinned = AdminClient::pinned(server.url(), cert.pem());
    ASSERT_TRUE(pinned.ok());
    AdminClient one = *pinned;
    // A copy shares the same agent object, as the next line checks by pointer.
    AdminClient two = one;
    EXPECT_EQ(one.agent, two.agent);
    std::string a_result;
    std::thread a([&] { a_result = summary(one.list_users("token-a")); });
    std::string b_result = summary(two.list_users("token-b"));
    a.join();
    EXPECT_EQ(a_result, "[]");
    EXPECT_EQ(b_result, "[]");
    // Both handlers were inside together, so neither call waited for the other.
    EXPECT_EQ(inside.load(), 2);
    std::set<std::string> tokens;
    for (const auto& r : server.requests()) tokens.insert(*r.header("authorization"));
    // Each token appears on its own request only, none twice and none lost.
    EXPECT_EQ(tokens, (std::set<std::string>{"Bearer token-a", "Bearer token-b"}));
    // Two requests in flight at once need two connections.
    EXPECT_EQ(server.connection_count(), 2u);
}

TEST(ClientSharing, PlainClientsShareNothing) {
    FakeServer server;
    server.route("GET", "/admin/users", Reply::json(200, "[]"));
    ASSERT_TRUE(AdminClient::new_(server.url()).list_users("t").ok());
    ASSERT_TRUE(AdminClient::new_(server.url()).list_users("t").ok());
    // Two separately made clients open a connection each.
    EXPECT_EQ(server.connection_count(), 2u);
    AdminClient kept = AdminClient::new_(server.url());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(kept.list_users("t").ok());
    // One kept client reuses its connection for all three calls, adding one to the two before.
    EXPECT_EQ(server.connection_count(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Hostile bodies under a limited address space

// Bodies within the body limit that a server can send to make the reader hold many times their
// size: each ends only its own call, with a decode error (a reading error where the list is
// read an element at a time, the memory limit where one value would take too much, the
// out-of-memory error where the address space runs out first), and the same client answers the
// next call. The bodies go gzipped, so that the server holds little of them.
struct HostileBody {
    const char* name;
    const char* path;
    std::string (*call)(const AdminClient&);
    // The body is head, then piece repeated count times, then tail, gzipped by the test helper.
    const char* head;
    const char* piece;
    std::size_t count;
    const char* tail;
    // The summary the hostile call must give.
    const char* expected;
    std::size_t headroom;  // the address space the child may take beyond what it has
};

// 2^30 bytes, the headroom most cases allow.
constexpr std::size_t kGiB = std::size_t{1} << 30;
constexpr const char* kPastLimit =
    "decode error: Failed to read JSON: the response's values take more than 512 MiB of memory";

// E.g. NumbersAsAList is "[" followed by "1," five million times and "1]", about 10 MB before
// gzip, with 1 GiB of headroom.
const HostileBody kHostileBodies[] = {
    // Room for five million triggers would take more than the address space.
    {"NumbersAsAList", "/admin/triggers",
     [](const AdminClient& c) { return summary(c.list_triggers(kToken)); }, "[", "1,", 5000000,
     "1]", "decode error: invalid type: integer `1`, expected struct Trigger", kGiB},
    // As a whole tree these would pass the limit; read an element at a time, the first fails.
    {"NestedEmptyArraysAsAList", "/admin/triggers",
     [](const AdminClient& c) { return summary(c.list_triggers(kToken)); }, "[", "[[[[[]]]]],",
     1200000, "[]]", "decode error: invalid type: sequence, expected a formatted UUID string",
     kGiB},
    {"NestedEmptyArraysAsOneRecord", "/server/info",
     [](const AdminClient& c) { return summary(c.server_info(kToken)); }, "[", "[[[[[]]]]],",
     1200000, "[]]", kPastLimit, kGiB},
    {"OneElementOfNestedEmptyArrays", "/admin/users",
     [](const AdminClient& c) { return summary(c.list_users(kToken)); }, "[[", "[[[[[]]]]],",
     1200000, "[]]]", kPastLimit, kGiB},
    {"SmallObjectsAsOneRecord", "/admin/vorn-server",
     [](const AdminClient& c) { return summary(c.vorn_server_info(kToken)); }, "[", R"({"":{}},)",
     2500000, "{}]", kPastLimit, kGiB},
    {"SmallObjectsAsAList", "/admin/users",
     [](const AdminClient& c) { return summary(c.list_users(kToken)); }, "[", "{},", 3000000, "{}]",
     "decode error: missing field `id`", kGiB},
    {"ALongString", "/admin/users",
     [](const AdminClient& c) { return summary(c.list_users(kToken)); }, R"([{"id":")",
     "aaaaaaaaaaaaaaaaaaaa", 1000000, R"("}])",
     "decode error: UUID parsing failed: invalid length: found 20000000", kGiB},
    // A tree within the limit, in an address space too small for it.
    {"MemoryRunningOutFirst", "/server/info",
     [](const AdminClient& c) { return summary(c.server_info(kToken)); }, "[", "[[[[[]]]]],",
     600000, "[]]", "decode error: Failed to read JSON: out of memory while reading the response",
     std::size_t{200} << 20},
};

class ClientMemory : public ::testing::TestWithParam<HostileBody> {};

// Each case runs in a child process with its address space limited (which the address
// sanitizer's own reservations do not fit in).
TEST_P(ClientMemory, AHostileBodyEndsOnlyItsOwnCall) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs a limited address space";
#else
    // The threadsafe style re-runs the test binary for the child instead of forking the running
    // process as it is.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const HostileBody& c = GetParam();
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's allocator takes its memory outside the limited space.
    if (c.headroom < kGiB) GTEST_SKIP() << "memory does not run out under the thread sanitizer";
#endif
    // A one-depot list for the follow-up call, to show that the client still works.
    const std::string depots = std::string(R"([{"id":")") + kId + R"(","name":"d"}])";
    // Runs in the child and reports by exit code: 0 when all went as expected, 1 for a wrong
    // result, 2 for a failed follow-up call, 3 when the process size cannot be read.
    auto outcome = [&] {
        FakeServer server;
        Reply hostile = Reply::json(200, test::gzip_repeated(c.head, c.piece, c.count, c.tail));
        // The body is already gzipped, so the header is added here for the client to inflate it.
        hostile.headers.push_back({"Content-Encoding", "gzip"});
        server.route("GET", c.path, hostile);
        server.route("GET", "/admin/depots", Reply::json(200, depots));
        const AdminClient client = AdminClient::new_(server.url());
        long pages = 0;
        // The first field of /proc/self/statm is the process's total size in pages.
        std::FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) std::_Exit(3);
        std::fclose(statm);
        rlimit limited{};
        ::getrlimit(RLIMIT_AS, &limited);
        // The address space allowed is the current size in bytes plus the case's headroom, e.g. 1
        // GiB or 200 MiB beyond what the child already holds.
        limited.rlim_cur =
            static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + c.headroom;
        ::setrlimit(RLIMIT_AS, &limited);
        const std::string got = c.call(client);
        // The same client must still answer after the hostile call.
        const std::string next = summary(client.list_depots(kToken));
        if (got != c.expected) {
            // At most 300 characters of the wrong text, since the hostile text can be very long.
            std::fprintf(stderr, "got: %.300s\n", got.c_str());
            std::_Exit(1);
        }
        if (next.find(R"("name":"d")") == std::string::npos) {
            std::fprintf(stderr, "the next call got: %.300s\n", next.c_str());
            std::_Exit(2);
        }
        // std::_Exit ends the child at once with the code that EXPECT_EXIT checks.
        std::_Exit(0);
    };
    EXPECT_EXIT(outcome(), ::testing::ExitedWithCode(0), "");
#endif
}

INSTANTIATE_TEST_SUITE_P(HostileBodies, ClientMemory, ::testing::ValuesIn(kHostileBodies),
                         [](const ::testing::TestParamInfo<HostileBody>& param) {
                             // Each instance is named after its case, such as
                             // HostileBodies/ClientMemory.AHostileBodyEndsOnlyItsOwnCall/NumbersAsAList.
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace vorn::client
