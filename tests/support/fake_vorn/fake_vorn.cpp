// fake-vorn: a stand-in Vorn server to try the console against, by hand or from tests.
//
//   fake-vorn [--port N] [--email E] [--password P] [--cert-seed TEXT | --new-cert]
//             [--users N] [--setup-needed]
//
// Serves the administration API over HTTPS on 127.0.0.1:N (0, the default: a free port) and
// prints "https://127.0.0.1:PORT" as one line on standard output, then the certificate's
// SHA-256 fingerprint on standard error. Runs until interrupted or terminated.
//
// The certificate is an Ed25519 one made at start from --cert-seed (default "1"): the same
// seed gives the same certificate, byte for byte, so a restarted server keeps its pin. Another
// seed, or --new-cert (a new random key every start), shows a changed certificate.
//
// Signing in: POST /auth/login with --email and --password (default admin@example.com and
// secret; this is a test tool) gives a bearer token; every /admin/ path and /server/info want
// one ("Authorization: Bearer <token>"), else 401 {"error": ...}. The server starts with a few
// users (one named with markup, to show that names are shown as text), groups with members,
// depots, permissions, registrations, blocked addresses, audit rows, service tokens, a trigger,
// disk figures and a managed server; --users N adds N more users. Changes are kept in memory,
// so the next list shows them; nothing is written to disk. --setup-needed makes
// /setup/status answer true.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fake_server.hpp"
#include "vorn/base/text.hpp"
#include "vorn/client/json.hpp"

using vorn::base::kHexDigits;
using vorn::base::kHexDigitsUpper;
using vorn::base::percent_decode;
using vorn::base::to_ascii_lower;
using namespace vorn::client;

namespace {

using vorn::client::Json;
using vorn::test::RecordedRequest;
using vorn::test::Reply;

// Settings read from the command line; the defaults here apply when a flag is absent, and a later
// flag overrides an earlier one of the same name.
struct Options {
    std::uint16_t port = 0;
    std::string email = "admin@example.com";
    std::string password = "secret";
    std::string cert_seed = "1";
    bool new_cert = false;
    std::size_t extra_users = 0;
    bool setup_needed = false;
};

// ---------------------------------------------------------------------------------------------
// Small helpers

std::string hex(const unsigned char* data, std::size_t n, const char* sep = "",
                const char* digits = kHexDigits) {
    // Each byte becomes two digits, high nibble first. For example, byte 171 (0xAB) gives
    // digits[10] then digits[11]. `sep` goes only between bytes, so n bytes give 2n digits plus
    // n-1 separators.
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += sep;
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Returns `bytes` random bytes as 2 × `bytes` hex characters.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    // A failure of the random source ends the process rather than handing out a predictable token
    // or id.
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) std::abort();
    return hex(raw.data(), raw.size());
}

// A random version-4 UUID, lower-case hyphenated.
std::string new_uuid() {
    // 32 hex characters. Positions 12 and 16 are the version and variant nibbles once hyphens
    // split the text as 8-4-4-4-12.
    std::string h = random_hex(16);
    h[12] = '4';
    // Picks '8', '9', 'a' or 'b' from the character code modulo 4. For example, '0' (code 48)
    // gives index 0, so '8'.
    h[16] = "89ab"[h[16] % 4];
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
           "-" + h.substr(20);
}

// The n-th seeded id of a kind: "<8 x kind>-0000-4000-8000-<n in 12 digits>".
std::string seed_id(char kind, std::size_t n) {
    // Sixteen bytes hold the 12 zero-padded digits and the terminator. snprintf truncates instead
    // of overflowing for larger n.
    char tail[16];
    // For example, seed_id('a', 2) gives "aaaaaaaa-0000-4000-8000-000000000002".
    std::snprintf(tail, sizeof tail, "%012zu", n);
    return std::string(8, kind) + "-0000-4000-8000-" + tail;
}

// Wall-clock seconds since the Unix epoch, used for every timestamp the store hands out.
std::int64_t now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Reply json_reply(int status, const Json& value) {
    return Reply::json(status, value.dump());
}

// Every error answer has the same shape, {"error": text}, with the given status.
Reply error_reply(int status, std::string_view text) {
    return json_reply(status, Json{{"error", std::string(text)}});
}

// A request the server cannot take: answered 400, 404 or 409 with {"error": text}.
struct Refused {
    // Thrown from inside an action and turned into an error answer by Store::handle, so the action
    // stops before it changes any more state.
    int status;
    std::string text;
};

// Reading request bodies: each reader names the field it wanted.
const Json& field(const Json& body, const char* key) {
    // A missing key reads as this null value. So optional_string and the ttl_secs check treat an
    // absent field the same as an explicit null.
    static const Json absent;
    auto it = body.find(key);
    return it == body.end() ? absent : *it;
}
// Returns the string, or throws 400 when the field is absent, null or of another type.
std::string need_string(const Json& body, const char* key) {
    const Json& v = field(body, key);
    if (!v.is_string()) throw Refused{400, std::string("field `") + key + "` must be a string"};
    return v.get<std::string>();
}
Json optional_string(const Json& body, const char* key) {
    const Json& v = field(body, key);
    // Returns the field as Json: either a string or null (which includes absent). The caller can
    // store it directly.
    if (!v.is_null() && !v.is_string()) {
        throw Refused{400, std::string("field `") + key + "` must be a string or null"};
    }
    return v;
}
// Only a JSON true or false passes. Numbers and strings such as "true" are refused.
bool need_bool(const Json& body, const char* key) {
    const Json& v = field(body, key);
    if (!v.is_boolean()) throw Refused{400, std::string("field `") + key + "` must be a boolean"};
    return v.get<bool>();
}
// The comparison is exact and case-sensitive: "Static" is refused where "static" is allowed.
void need_one_of(const std::string& value, const char* key,
                 std::initializer_list<const char*> allowed) {
    for (const char* a : allowed) {
        if (value == a) return;
    }
    throw Refused{400, std::string("field `") + key + "` has an unknown value"};
}

// The element of `list` whose `key` equals `value`, or throws 404 naming `what`.
bool has(const Json& item, const char* key, const std::string& value) {
    const auto it = item.find(key);
    // Comparing Json to a string is true only for a JSON string with the same text. An element
    // that lacks `key`, or has a number there, never matches.
    return it != item.end() && *it == value;
}
// Returns a reference into `list`, so it is valid only until `list` is next changed. Callers that
// erase afterwards copy what they need first.
Json& find_in(Json& list, const char* key, const std::string& value, const char* what) {
    for (Json& item : list) {
        if (has(item, key, value)) return item;
    }
    throw Refused{404, std::string(what) + " not found"};
}
// Like find_in, but answers instead of throwing.
bool contains(const Json& list, const char* key, const std::string& value) {
    for (const Json& item : list) {
        if (has(item, key, value)) return true;
    }
    return false;
}
// Removes every element of `list` that has `key` equal to `value`.
void erase_all(Json& list, const char* key, const std::string& value) {
    // Rebuilds the array from the elements to keep instead of erasing while iterating. That gives
    // one pass with no invalidated iterators, and a no-op when nothing matches.
    Json kept = Json::array();
    for (Json& item : list) {
        if (!has(item, key, value)) kept.push_back(std::move(item));
    }
    list = std::move(kept);
}
// Removes only the first match. It throws 404 when there is none, so deleting an id twice gives
// 204 then 404.
void erase_in(Json& list, const char* key, const std::string& value, const char* what) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (has(*it, key, value)) {
            list.erase(it);
            return;
        }
    }
    throw Refused{404, std::string(what) + " not found"};
}

// ---------------------------------------------------------------------------------------------
// The server's state and its API

class Store {
  public:
    // Fills every list with the seeded data, using the admin address from `o` for the first user
    // and as actor or creator in the seeded rows.
    explicit Store(const Options& o);
    // Routes one request, checks its bearer token and body, and runs the action with the store
    // locked. It never throws: refusals and other exceptions become error answers.
    Reply handle(const RecordedRequest& request);

  private:
    using Params = std::vector<std::string>;
    using Action = Reply (Store::*)(const Params&, const Json&);
    // One entry of the routing table. Its action receives the decoded "{}" segments in order and
    // the body as a JSON object (empty when none was sent).
    struct Route {
        const char* method;
        const char* pattern;  // "{}" stands for one path segment
        Action action;
    };
    // Matched in order; the first route whose method and pattern fit the request wins.
    static const Route kRoutes[];

    // Adds an audit row at the front, so audit_ stays newest first. The actor is always the
    // configured admin address.
    void audit(std::string action, std::optional<std::string> target);
    // Looks up by lower-cased id and returns a copy, so the result stays valid after the list
    // changes. It throws 404 for an unknown user.
    Json user_by_id(const std::string& id);

    // Needs no bearer token. Each successful call adds a new session; earlier sessions stay valid.
    Reply login(const Params&, const Json& body);
    // Needs no bearer token. The flag never changes after start.
    Reply setup_status(const Params&, const Json&) {
        return json_reply(200, Json{{"needs_setup", setup_needed_}});
    }
    // Adds the seconds since the store was made to the seeded uptime, so the figure keeps counting
    // up between calls.
    Reply server_info(const Params&, const Json&);
    Reply list_users(const Params&, const Json&) { return json_reply(200, users_); }
    Reply create_user(const Params&, const Json& body);
    Reply update_user(const Params& p, const Json& body);
    Reply delete_user(const Params& p, const Json&);
    Reply block_user(const Params& p, const Json&);
    Reply revoke_user_tokens(const Params& p, const Json&);
    Reply set_token_ttl(const Params& p, const Json& body);
    Reply list_audit(const Params&, const Json&) { return json_reply(200, audit_); }
    Reply list_depots(const Params&, const Json&) { return json_reply(200, depots_); }
    Reply create_depot(const Params&, const Json& body);
    Reply delete_depot(const Params& p, const Json&);
    Reply list_groups(const Params&, const Json&) { return json_reply(200, groups_); }
    Reply create_group(const Params&, const Json& body);
    Reply set_group_scope(const Params& p, const Json& body);
    Reply list_members(const Params& p, const Json&);
    Reply add_member(const Params& p, const Json& body);
    Reply remove_member(const Params& p, const Json&);
    Reply list_permissions(const Params&, const Json&) { return json_reply(200, permissions_); }
    Reply grant(const Params&, const Json& body);
    Reply delete_permission(const Params& p, const Json&);
    Reply list_triggers(const Params&, const Json&) { return json_reply(200, triggers_); }
    Reply create_trigger(const Params&, const Json& body);
    Reply set_trigger_enabled(const Params& p, const Json& body);
    Reply delete_trigger(const Params& p, const Json&);
    Reply list_registrations(const Params&, const Json&) { return json_reply(200, registrations_); }
    Reply approve_registration(const Params& p, const Json&);
    Reply deny_registration(const Params& p, const Json&);
    Reply list_denied_ips(const Params&, const Json&) { return json_reply(200, denied_ips_); }
    Reply remove_denied_ip(const Params& p, const Json&);
    Reply list_service_tokens(const Params&, const Json&) { return json_reply(200, tokens_); }
    Reply issue_service_token(const Params&, const Json& body);
    Reply revoke_service_token(const Params& p, const Json&);
    Reply vorn_server(const Params&, const Json&) { return json_reply(200, vorn_); }
    Reply vorn_apply_auth(const Params&, const Json& body) { return vorn_apply("auth", body); }
    Reply vorn_apply_tuning(const Params&, const Json& body) { return vorn_apply("tuning", body); }
    Reply vorn_apply(const char* part, const Json& body);
    Reply vorn_restart(const Params&, const Json&);
    Reply shared_stores(const Params&, const Json&) {
        return json_reply(200,
                          Json{{"output", "store     depots  size\nprimary   3       12.4 GiB\n"}});
    }

    // Held by Store::handle for the whole of each action. Connection threads therefore never see
    // or make half-done changes.
    std::mutex mutex_;
    std::string admin_email_;
    std::string admin_password_;
    bool setup_needed_;
    // Bearer tokens handed out by login. Nothing removes them, so a token stays valid until the
    // process ends.
    std::set<std::string> sessions_;
    // Initialised when the Store is built; it is the starting point that server_info adds elapsed
    // seconds to.
    const std::int64_t started_ = now_secs();
    Json users_ = Json::array();
    Json groups_ = Json::array();
    // Member lists are kept apart from groups_. An id stays here after its user is deleted only if
    // something bypasses delete_user, and list_members skips such ids.
    std::map<std::string, std::vector<std::string>> members_;  // group id -> user ids
    Json depots_ = Json::array();
    Json permissions_ = Json::array();
    Json registrations_ = Json::array();
    Json denied_ips_ = Json::array();
    Json audit_ = Json::array();  // newest first
    Json tokens_ = Json::array();
    Json triggers_ = Json::array();
    // The seeded /server/info body. Its uptime_secs is a base value that server_info adds to.
    Json server_info_;
    // The managed server's state. vorn_apply replaces its "auth" or "tuning" object and bumps
    // "config_revision"; vorn_restart sets its flags.
    Json vorn_;
    // The number behind vorn_["config_revision"], which starts as "rev-1" to match this value.
    int revision_ = 1;
};

// No two patterns with the same method match the same path: they differ in segment count or in a
// literal segment. So the order only decides speed, not which action runs.
const Store::Route Store::kRoutes[] = {
    {"POST", "/auth/login", &Store::login},
    {"GET", "/setup/status", &Store::setup_status},
    {"GET", "/server/info", &Store::server_info},
    {"GET", "/admin/users", &Store::list_users},
    {"POST", "/admin/users", &Store::create_user},
    {"PATCH", "/admin/users/{}", &Store::update_user},
    {"DELETE", "/admin/users/{}", &Store::delete_user},
    {"POST", "/admin/users/{}/block", &Store::block_user},
    {"POST", "/admin/users/{}/revoke-tokens", &Store::revoke_user_tokens},
    {"POST", "/admin/users/{}/token-ttl", &Store::set_token_ttl},
    {"GET", "/admin/audit", &Store::list_audit},
    {"GET", "/admin/depots", &Store::list_depots},
    {"POST", "/admin/depots", &Store::create_depot},
    {"DELETE", "/admin/depots/{}", &Store::delete_depot},
    {"GET", "/admin/groups", &Store::list_groups},
    {"POST", "/admin/groups", &Store::create_group},
    {"PATCH", "/admin/groups/{}", &Store::set_group_scope},
    {"GET", "/admin/groups/{}/members", &Store::list_members},
    {"POST", "/admin/groups/{}/members", &Store::add_member},
    {"DELETE", "/admin/groups/{}/members/{}", &Store::remove_member},
    {"GET", "/admin/permissions", &Store::list_permissions},
    {"POST", "/admin/permissions", &Store::grant},
    {"DELETE", "/admin/permissions/{}", &Store::delete_permission},
    {"GET", "/admin/triggers", &Store::list_triggers},
    {"POST", "/admin/triggers", &Store::create_trigger},
    {"PATCH", "/admin/triggers/{}", &Store::set_trigger_enabled},
    {"DELETE", "/admin/triggers/{}", &Store::delete_trigger},
    {"GET", "/admin/registrations", &Store::list_registrations},
    {"POST", "/admin/registrations/{}/approve", &Store::approve_registration},
    {"POST", "/admin/registrations/{}/deny", &Store::deny_registration},
    {"GET", "/admin/denied-ips", &Store::list_denied_ips},
    {"DELETE", "/admin/denied-ips/{}", &Store::remove_denied_ip},
    {"GET", "/admin/service-tokens", &Store::list_service_tokens},
    {"POST", "/admin/service-tokens", &Store::issue_service_token},
    {"DELETE", "/admin/service-tokens/{}", &Store::revoke_service_token},
    {"GET", "/admin/vorn-server", &Store::vorn_server},
    {"PUT", "/admin/vorn-server/auth", &Store::vorn_apply_auth},
    {"PUT", "/admin/vorn-server/tuning", &Store::vorn_apply_tuning},
    {"POST", "/admin/vorn-server/restart", &Store::vorn_restart},
    {"GET", "/admin/vorn-server/shared-stores", &Store::shared_stores},
};

// Splits on '/', dropping one leading slash per segment. "/admin/users" gives ["admin", "users"],
// "/admin/users/" gives ["admin", "users", ""], "/" gives [""], and "" gives [].
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        if (path.front() == '/') path.remove_prefix(1);
        const std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        // When no slash is left, the rest was the last segment and the loop ends. Otherwise the
        // slash is kept so the next pass strips it.
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    return out;
}

// The pattern's "{}" segments of `path`, percent-decoded, or nothing when it does not match.
std::optional<std::vector<std::string>> match(std::string_view pattern, std::string_view path) {
    // Literal segments are compared as sent, without decoding. Only the "{}" captures are
    // percent-decoded.
    const auto want = segments(pattern);
    const auto have = segments(path);
    // Different segment counts never match, so a trailing slash or extra segment falls through to
    // the 404.
    if (want.size() != have.size()) return std::nullopt;
    std::vector<std::string> params;
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "{}") {
            // An empty capture, as in "/admin/users//block", is not a match.
            if (have[i].empty()) return std::nullopt;
            params.push_back(percent_decode(have[i]));
        } else if (want[i] != have[i]) {
            return std::nullopt;
        }
    }
    return params;
}

// Only the path is matched; the query string is ignored. A known path with an unlisted method
// falls through to 404, not 405.
Reply Store::handle(const RecordedRequest& request) {
    const std::string path = request.path();
    for (const Route& route : kRoutes) {
        if (request.method != route.method) continue;
        auto params = match(route.pattern, path);
        if (!params) continue;
        // The lock is taken only once a route matches. Unknown paths are answered without waiting
        // for another request's action.
        std::lock_guard lock(mutex_);
        // Every matched route other than these two needs a valid session, including /server/info.
        if (path != "/auth/login" && path != "/setup/status") {
            const auto auth = request.header("authorization");
            if (!auth || !auth->starts_with("Bearer ")) {
                return error_reply(401, "missing bearer token");
            }
            // The token is the text after "Bearer " (7 characters), compared exactly with the
            // stored sessions.
            if (!sessions_.contains(auth->substr(7))) return error_reply(401, "invalid token");
        }
        // An empty body counts as {}. Required fields are then reported one by one by the need_*
        // readers as 400.
        Json body = Json::object();
        if (!request.body.empty()) {
            // Parsing without exceptions turns malformed JSON into a discarded value, which is
            // answered 400 below. Arrays and scalars are refused the same way.
            body = Json::parse(request.body, nullptr, /*allow_exceptions=*/false);
            if (body.is_discarded() || !body.is_object()) {
                return error_reply(400, "the body must be a JSON object");
            }
        }
        // Any other exception from an action, such as a JSON type error, becomes a 500 naming its
        // message instead of ending the connection thread.
        try {
            return (this->*route.action)(*params, body);
        } catch (const Refused& r) {
            return error_reply(r.status, r.text);
        } catch (const std::exception& e) {
            return error_reply(500, std::string("fake-vorn failed: ") + e.what());
        }
    }
    // Reached both for unknown paths and for known paths with a method no route lists. No token is
    // asked for here.
    return error_reply(404, "not found");
}

void Store::audit(std::string action, std::optional<std::string> target) {
    Json row{{"ts", now_secs()},  {"actor", admin_email_}, {"action", std::move(action)},
             {"target", nullptr}, {"detail", nullptr},     {"ip", "127.0.0.1"}};
    if (target) row["target"] = *target;
    // Front insertion keeps audit_ newest first, as the seeded rows are.
    audit_.insert(audit_.begin(), std::move(row));
}

Reply Store::login(const Params&, const Json& body) {
    const std::string email = need_string(body, "email");
    const std::string password = need_string(body, "password");
    // The email is compared case-insensitively and the password exactly. Both fields must still be
    // strings, or 400 comes first.
    if (to_ascii_lower(email) != to_ascii_lower(admin_email_) || password != admin_password_) {
        return error_reply(401, "invalid email or password");
    }
    // "fv_" plus 48 random hex characters (24 bytes).
    const std::string token = "fv_" + random_hex(24);
    sessions_.insert(token);
    audit("auth.login", email);
    return json_reply(200, Json{{"token", token}, {"must_change_password", false}});
}

Reply Store::server_info(const Params&, const Json&) {
    Json info = server_info_;
    // For example, a store started 60 s ago answers 273900 + 60 = 273960.
    info["uptime_secs"] = info["uptime_secs"].get<std::int64_t>() + (now_secs() - started_);
    return json_reply(200, info);
}

Json Store::user_by_id(const std::string& id) {
    // Ids are stored in lower case, so "AAAAAAAA-…" in a path still finds the seeded user.
    return find_in(users_, "id", to_ascii_lower(id), "user");
}

Reply Store::create_user(const Params&, const Json& body) {
    const std::string email = need_string(body, "email");
    const std::string name = need_string(body, "display_name");
    // These three fields are checked for type only and not stored; the new user always starts
    // "active".
    need_string(body, "password");
    need_bool(body, "is_admin");
    need_bool(body, "must_change_password");
    // Runs after all field checks, so a malformed body gives 400 even when the email is taken. The
    // email comparison ignores ASCII case.
    for (const Json& u : users_) {
        if (to_ascii_lower(u["email"].get<std::string>()) == to_ascii_lower(email)) {
            throw Refused{409, "a user with this email already exists"};
        }
    }
    // The new user gets a random id; the answer returns the stored object.
    Json user{{"id", new_uuid()}, {"email", email}, {"display_name", name}, {"status", "active"}};
    users_.push_back(user);
    audit("user.create", email);
    return json_reply(200, user);
}

Reply Store::update_user(const Params& p, const Json& body) {
    // The user is looked up before the body is checked, so an unknown id gives 404 even with bad
    // fields.
    Json& user = find_in(users_, "id", to_ascii_lower(p[0]), "user");
    const Json email = optional_string(body, "email");
    // A password is checked for type only and not stored. A missing or null email leaves the
    // address unchanged.
    optional_string(body, "password");
    if (email.is_string()) user["email"] = email;
    audit("user.update", user["email"].get<std::string>());
    return Reply::empty(204);
}

Reply Store::delete_user(const Params& p, const Json&) {
    const std::string id = to_ascii_lower(p[0]);
    // The email is copied before erase_in, since the looked-up element is gone afterwards.
    const std::string email = user_by_id(id)["email"];
    erase_in(users_, "id", id, "user");
    // Also drops the user from every group, so list_members no longer returns them.
    for (auto& [group, ids] : members_) std::erase(ids, id);
    // Removes the user's permissions by principal id. Seeded group ids use another kind letter, so
    // group grants are left alone.
    erase_all(permissions_, "principal_id", id);
    audit("user.delete", email);
    return Reply::empty(204);
}

Reply Store::block_user(const Params& p, const Json&) {
    Json& user = find_in(users_, "id", to_ascii_lower(p[0]), "user");
    // Blocking an already disabled user succeeds again and adds another audit row.
    user["status"] = "disabled";
    audit("user.block", user["email"].get<std::string>());
    return json_reply(200, Json{{"blocked", true}});
}

Reply Store::revoke_user_tokens(const Params& p, const Json&) {
    // Only checks that the user exists and records an audit row. The sessions set is untouched.
    const Json user = user_by_id(p[0]);
    audit("user.revoke_tokens", user["email"].get<std::string>());
    return json_reply(200, Json{{"revoked", true}});
}

Reply Store::set_token_ttl(const Params& p, const Json& body) {
    // A 404 for an unknown user comes before the type check of ttl_secs.
    const Json user = user_by_id(p[0]);
    const Json& ttl = field(body, "ttl_secs");
    if (!ttl.is_null() && !ttl.is_number_integer()) {
        throw Refused{400, "field `ttl_secs` must be an integer or null"};
    }
    audit("user.token_ttl", user["email"].get<std::string>());
    // Echoes the value back, with null when it was missing or null. Nothing is stored.
    return json_reply(200, Json{{"ttl_secs", ttl}});
}

Reply Store::create_depot(const Params&, const Json& body) {
    const std::string name = need_string(body, "name");
    const std::string type = need_string(body, "depot_type");
    // The type is checked before vorn_repo and before the name clash, so a bad type gives 400 even
    // for a taken name.
    need_one_of(type, "depot_type", {"static", "stream"});
    const Json repo = optional_string(body, "vorn_repo");
    // Names are compared exactly, so "Main" and "main" can both exist.
    if (contains(depots_, "name", name))
        throw Refused{409, "a depot with this name already exists"};
    Json depot{{"id", new_uuid()}, {"name", name}, {"depot_type", type}, {"vorn_repo", repo}};
    depots_.push_back(depot);
    audit("depot.create", name);
    return json_reply(200, depot);
}

Reply Store::delete_depot(const Params& p, const Json&) {
    const std::string id = to_ascii_lower(p[0]);
    // The name is copied before the depot is erased, for the audit row.
    const std::string name = find_in(depots_, "id", id, "depot")["name"];
    erase_in(depots_, "id", id, "depot");
    // Permissions on the deleted depot are removed with it.
    erase_all(permissions_, "depot", id);
    audit("depot.delete", name);
    return Reply::empty(204);
}

Reply Store::create_group(const Params&, const Json& body) {
    const std::string name = need_string(body, "name");
    if (contains(groups_, "name", name))
        throw Refused{409, "a group with this name already exists"};
    const std::string id = new_uuid();
    groups_.push_back(Json{{"id", id}, {"name", name}, {"sync_scope", "full"}});
    // operator[] creates the empty member list, so list_members and add_member find the group at
    // once.
    members_[id];
    audit("group.create", name);
    return json_reply(200, Json{{"id", id}});
}

Reply Store::set_group_scope(const Params& p, const Json& body) {
    // Unknown group gives 404 first; a missing or unknown scope then gives 400.
    Json& group = find_in(groups_, "id", to_ascii_lower(p[0]), "group");
    const std::string scope = need_string(body, "sync_scope");
    need_one_of(scope, "sync_scope", {"full", "source", "binaries"});
    group["sync_scope"] = scope;
    audit("group.scope", group["name"].get<std::string>());
    return Reply::empty(204);
}

Reply Store::list_members(const Params& p, const Json&) {
    const std::string id = to_ascii_lower(p[0]);
    // Only checks that the group exists (404 otherwise); the result is not needed.
    find_in(groups_, "id", id, "group");
    Json out = Json::array();
    // Member ids with no matching user are skipped. user_by_id would otherwise throw 404 for the
    // whole list.
    for (const std::string& user : members_[id]) {
        if (contains(users_, "id", user)) out.push_back(user_by_id(user));
    }
    return json_reply(200, out);
}

Reply Store::add_member(const Params& p, const Json& body) {
    const std::string group = to_ascii_lower(p[0]);
    const std::string name = find_in(groups_, "id", group, "group")["name"];
    const std::string user = to_ascii_lower(need_string(body, "user_id"));
    // Throws 404 for an unknown user before the member list is touched.
    user_by_id(user);
    auto& ids = members_[group];
    // Adding an existing member changes nothing but still answers 204 and adds an audit row.
    if (std::find(ids.begin(), ids.end(), user) == ids.end()) ids.push_back(user);
    audit("group.add_member", name);
    return Reply::empty(204);
}

Reply Store::remove_member(const Params& p, const Json&) {
    const std::string group = to_ascii_lower(p[0]);
    const std::string name = find_in(groups_, "id", group, "group")["name"];
    auto& ids = members_[group];
    // The user id in the path is lower-cased like the stored ids. A user not in this group gives
    // 404 "member not found".
    const auto it = std::find(ids.begin(), ids.end(), to_ascii_lower(p[1]));
    if (it == ids.end()) throw Refused{404, "member not found"};
    ids.erase(it);
    audit("group.remove_member", name);
    return Reply::empty(204);
}

Reply Store::grant(const Params&, const Json& body) {
    const std::string kind = need_string(body, "principal_kind");
    need_one_of(kind, "principal_kind", {"user", "group"});
    const std::string principal = to_ascii_lower(need_string(body, "principal_id"));
    // The principal must exist in the list its kind names: a group id with kind "user" gives 404
    // "user not found".
    find_in(kind == "user" ? users_ : groups_, "id", principal, kind == "user" ? "user" : "group");
    const std::string depot = to_ascii_lower(need_string(body, "depot_id"));
    find_in(depots_, "id", depot, "depot");
    const std::string level = need_string(body, "level");
    // The level is any non-empty string; only emptiness is refused.
    if (level.empty()) throw Refused{400, "field `level` must not be empty"};
    const Json path = optional_string(body, "path");
    const bool deny = need_bool(body, "deny");
    const std::string id = new_uuid();
    // The principal and depot ids are stored lower-cased. That is how delete_user and delete_depot
    // find them again.
    permissions_.push_back(Json{{"id", id},
                                {"principal_kind", kind},
                                {"principal_id", principal},
                                {"depot", depot},
                                {"level", level},
                                {"path", path},
                                {"deny", deny}});
    audit("permission.grant", level);
    return json_reply(200, Json{{"id", id}});
}

Reply Store::delete_permission(const Params& p, const Json&) {
    // The audit row has no target, since the removed permission is not looked at.
    erase_in(permissions_, "id", to_ascii_lower(p[0]), "permission");
    audit("permission.delete", std::nullopt);
    return Reply::empty(204);
}

Reply Store::create_trigger(const Params&, const Json& body) {
    // A braced list is evaluated left to right, so the first bad field in the order name, event,
    // depot, path_glob, action, enabled is the one reported. Names may repeat.
    Json trigger{{"id", new_uuid()},
                 {"name", need_string(body, "name")},
                 {"event", need_string(body, "event")},
                 {"depot", optional_string(body, "depot")},
                 {"path_glob", optional_string(body, "path_glob")},
                 {"action", need_string(body, "action")},
                 {"enabled", need_bool(body, "enabled")},
                 {"created_by", admin_email_},
                 {"created_at", now_secs()}};
    triggers_.push_back(trigger);
    audit("trigger.create", trigger["name"].get<std::string>());
    return json_reply(200, trigger);
}

Reply Store::set_trigger_enabled(const Params& p, const Json& body) {
    Json& trigger = find_in(triggers_, "id", to_ascii_lower(p[0]), "trigger");
    // A missing or non-boolean "enabled" gives 400 after the trigger is found.
    trigger["enabled"] = need_bool(body, "enabled");
    audit("trigger.update", trigger["name"].get<std::string>());
    return Reply::empty(204);
}

Reply Store::delete_trigger(const Params& p, const Json&) {
    erase_in(triggers_, "id", to_ascii_lower(p[0]), "trigger");
    audit("trigger.delete", std::nullopt);
    return Reply::empty(204);
}

Reply Store::approve_registration(const Params& p, const Json&) {
    const std::string id = to_ascii_lower(p[0]);
    // A copy, not a reference: the registration is erased below, and its email is still needed for
    // the audit row.
    const Json r = find_in(registrations_, "id", id, "registration");
    users_.push_back(Json{{"id", new_uuid()},
                          {"email", r["email"]},
                          {"display_name", r["display_name"]},
                          {"status", "active"}});
    // Approving does not check whether a user with the same email already exists.
    erase_in(registrations_, "id", id, "registration");
    audit("registration.approve", r["email"].get<std::string>());
    return Reply::empty(204);
}

Reply Store::deny_registration(const Params& p, const Json&) {
    const std::string id = to_ascii_lower(p[0]);
    const Json r = find_in(registrations_, "id", id, "registration");
    const std::string email = r["email"];
    // A denial blocks the address the sign-up came from.
    if (r["created_ip"].is_string()) {
        // Only a registration with a string created_ip adds a blocked address. The seeded one with
        // a null address adds nothing.
        denied_ips_.push_back(Json{
            {"ip", r["created_ip"]}, {"reason", "registration denied"}, {"denied_at", now_secs()}});
    }
    erase_in(registrations_, "id", id, "registration");
    audit("registration.deny", email);
    return Reply::empty(204);
}

Reply Store::remove_denied_ip(const Params& p, const Json&) {
    // The address in the path is percent-decoded and then compared exactly, without lower-casing.
    erase_in(denied_ips_, "ip", p[0], "blocked address");
    audit("denied_ip.remove", p[0]);
    return Reply::empty(204);
}

Reply Store::issue_service_token(const Params&, const Json& body) {
    const std::string name = need_string(body, "name");
    // "st-" plus 12 random hex characters.
    const std::string id = "st-" + random_hex(6);
    const std::int64_t now = now_secs();
    // 90 days: 90 × 86400 = 7,776,000 seconds after issue.
    const std::int64_t expires = now + 90 * 24 * 3600;
    tokens_.push_back(Json{{"id", id},
                           {"name", name},
                           {"created_by", admin_email_},
                           {"created_at", now},
                           {"expires_at", expires},
                           {"revoked", false}});
    audit("service_token.issue", name);
    // The secret "vst_" value is only in this answer. The stored row has no token field, so it
    // cannot be shown again.
    return json_reply(200, Json{{"id", id},
                                {"name", name},
                                {"token", "vst_" + random_hex(24)},
                                {"expires_at", expires}});
}

Reply Store::revoke_service_token(const Params& p, const Json&) {
    // The id is compared as given, not lower-cased. Revoking twice succeeds both times and adds
    // two audit rows.
    Json& token = find_in(tokens_, "id", p[0], "service token");
    token["revoked"] = true;
    audit("service_token.revoke", token["name"].get<std::string>());
    return Reply::empty(204);
}

Reply Store::vorn_apply(const char* part, const Json& body) {
    // All three checks run before any change, so a refused apply leaves vorn_ and the revision as
    // they were.
    const std::string revision = need_string(body, "config_revision");
    const Json& settings = field(body, part);
    if (!settings.is_object())
        throw Refused{400, std::string("field `") + part + "` must be an object"};
    // The client must send the revision it last read. A stale one gives 409 naming the current
    // revision.
    if (revision != vorn_["config_revision"]) {
        throw Refused{409, "config revision mismatch: the server has " +
                               vorn_["config_revision"].get<std::string>()};
    }
    // The whole part is replaced, not merged: keys left out of the request are gone afterwards.
    vorn_[part] = settings;
    // For example, the first successful apply turns "rev-1" into "rev-2", and the answer carries
    // the new value.
    vorn_["config_revision"] = "rev-" + std::to_string(++revision_);
    audit(std::string("vorn_server.apply_") + part, vorn_["config_revision"].get<std::string>());
    return json_reply(200, vorn_);
}

Reply Store::vorn_restart(const Params&, const Json&) {
    // Only sets the two flags and answers with the full state; nothing else changes.
    vorn_["online"] = true;
    vorn_["active"] = true;
    audit("vorn_server.restart", std::nullopt);
    return json_reply(200, vorn_);
}

// ---------------------------------------------------------------------------------------------
// Seed data

Store::Store(const Options& o)
    : admin_email_(o.email), admin_password_(o.password), setup_needed_(o.setup_needed) {
    const std::int64_t now = now_secs();
    struct SeedUser {
        const char* email;
        const char* name;
        const char* status;
    };
    // Order matters: these get ids a…1 to a…5 in turn, which the names set below rely on. A null
    // email means the configured admin address.
    const SeedUser people[] = {
        {nullptr, "Administrator", "active"},
        {"ann@example.com", "Ann Archer", "active"},
        {"bob@example.com", "Bob Baker", "pending"},
        {"carol@example.com", "Carol Chen", "disabled"},
        {"eve@example.com", "Eve <img src=x onerror=alert(1)>", "active"},
    };
    std::size_t n = 0;
    for (const SeedUser& u : people) {
        // seed_id gets ++n, so the first person is number 1.
        users_.push_back(Json{{"id", seed_id('a', ++n)},
                              {"email", u.email != nullptr ? u.email : o.email},
                              {"display_name", u.name},
                              {"status", u.status}});
    }
    // Extra users start at number 101 so they never collide with the five above. With the maximum
    // of 1,000,000 the number still fits in 12 digits. Every tenth is "pending".
    for (std::size_t i = 1; i <= o.extra_users; ++i) {
        char email[64];
        std::snprintf(email, sizeof email, "user%06zu@example.com", i);
        users_.push_back(Json{{"id", seed_id('a', 100 + i)},
                              {"email", email},
                              {"display_name", "User " + std::to_string(i)},
                              {"status", i % 10 == 0 ? "pending" : "active"}});
    }
    // The same numbers as the loop above assigned, in the order of `people`.
    const std::string admin = seed_id('a', 1), ann = seed_id('a', 2), bob = seed_id('a', 3),
                      carol = seed_id('a', 4), eve = seed_id('a', 5);

    const std::string devs = seed_id('b', 1), artists = seed_id('b', 2), builders = seed_id('b', 3);
    groups_ =
        Json::array({Json{{"id", devs}, {"name", "developers"}, {"sync_scope", "full"}},
                     Json{{"id", artists}, {"name", "artists"}, {"sync_scope", "source"}},
                     Json{{"id", builders}, {"name", "builders"}, {"sync_scope", "binaries"}}});
    // The builders group is seeded with no members.
    members_[devs] = {admin, ann};
    members_[artists] = {bob, eve};
    members_[builders] = {};

    const std::string main = seed_id('c', 1), game = seed_id('c', 2), art = seed_id('c', 3);
    depots_ = Json::array(
        {Json{{"id", main}, {"name", "main"}, {"depot_type", "static"}, {"vorn_repo", nullptr}},
         Json{{"id", game},
              {"name", "game"},
              {"depot_type", "stream"},
              {"vorn_repo", "studio/game"}},
         Json{
             {"id", art}, {"name", "art"}, {"depot_type", "static"}, {"vorn_repo", "studio/art"}}});

    struct SeedPermission {
        const char* kind;
        std::string principal;
        std::string depot;
        const char* level;
        const char* path;
        bool deny;
    };
    // Principals and depots are the lower-case seeded ids, matching what grant stores.
    const SeedPermission grants[] = {
        {"group", devs, main, "write", nullptr, false},
        {"group", artists, game, "read", "/art", false},
        {"user", bob, game, "write", "/art/characters", false},
        {"user", carol, main, "read", nullptr, true},
    };
    n = 0;
    for (const SeedPermission& g : grants) {
        permissions_.push_back(Json{{"id", seed_id('d', ++n)},
                                    {"principal_kind", g.kind},
                                    {"principal_id", g.principal},
                                    {"depot", g.depot},
                                    {"level", g.level},
                                    {"path", g.path != nullptr ? Json(g.path) : Json(nullptr)},
                                    {"deny", g.deny}});
    }

    // The second registration has no address, so denying it adds no blocked address.
    registrations_ = Json::array({Json{{"id", seed_id('e', 1)},
                                       {"email", "frank@example.com"},
                                       {"display_name", "Frank Foster"},
                                       {"created_ip", "203.0.113.7"}},
                                  Json{{"id", seed_id('e', 2)},
                                       {"email", "grace@example.com"},
                                       {"display_name", "Grace Green"},
                                       {"created_ip", nullptr}}});
    denied_ips_ =
        Json::array({Json{{"ip", "198.51.100.23"},
                          {"reason", "too many failed sign-ins"},
                          {"denied_at", now - 7200}},
                     Json{{"ip", "2001:db8::7"}, {"reason", nullptr}, {"denied_at", now - 86400}}});
    tokens_ = Json::array({Json{{"id", "st-build"},
                                {"name", "build-agent"},
                                {"created_by", o.email},
                                {"created_at", now - 30 * 86400},
                                {"expires_at", now + 60 * 86400},
                                {"revoked", false}},
                           Json{{"id", "st-old"},
                                {"name", "old-importer"},
                                {"created_by", o.email},
                                {"created_at", now - 400 * 86400},
                                {"expires_at", now - 35 * 86400},
                                {"revoked", true}}});
    triggers_ = Json::array({Json{{"id", seed_id('f', 1)},
                                  {"name", "notify-ci"},
                                  {"event", "push"},
                                  {"depot", "main"},
                                  {"path_glob", "src/**"},
                                  {"action", "webhook https://ci.example.com/hook"},
                                  {"enabled", true},
                                  {"created_by", o.email},
                                  {"created_at", now - 10 * 86400}}});
    audit_ = Json::array({Json{{"ts", now - 600},
                               {"actor", o.email},
                               {"action", "user.block"},
                               {"target", "carol@example.com"},
                               {"detail", nullptr},
                               {"ip", "192.0.2.10"}},
                          Json{{"ts", now - 3600},
                               {"actor", "ann@example.com"},
                               {"action", "auth.login"},
                               {"target", nullptr},
                               {"detail", "password"},
                               {"ip", "192.0.2.44"}},
                          Json{{"ts", now - 86400},
                               {"actor", o.email},
                               {"action", "depot.create"},
                               {"target", "art"},
                               {"detail", nullptr},
                               {"ip", nullptr}}});

    // The disk figures are whole or half GiB: 376.5 free plus 123.5 used make the 500 total.
    const std::uint64_t gib = 1024ull * 1024 * 1024;
    // The seeded uptime is 3 days 4 h 5 min, i.e. 259200 + 14400 + 300 = 273900 seconds.
    server_info_ = Json{{"version", "3.4.1"},
                        {"uptime_secs", 3 * 86400 + 4 * 3600 + 5 * 60},
                        {"hostname", "fake-vorn"},
                        {"disk", Json{{"total", 500 * gib},
                                      {"free", 376 * gib + gib / 2},
                                      {"used", 123 * gib + gib / 2},
                                      {"mount", "/srv/vorn"}}}};
    vorn_ = Json{{"version", "2.8.0"},
                 {"active", true},
                 {"online", true},
                 {"config_revision", "rev-1"},
                 {"auth", Json{{"jwt_issuer", Json::array({"https://id.example.com"})},
                               {"jwt_audience", Json::array({"vorn"})},
                               {"jwks_endpoint", "https://id.example.com/.well-known/jwks.json"},
                               {"permission_claim", "perm"},
                               {"resource_claim", "res"},
                               {"resource_id_claim", "rid"},
                               {"resource_id_template", "vorn:{id}"},
                               {"resource_wildcard", "*"},
                               {"identity_claim", "sub"},
                               {"baseline_access", "read"}}},
                 {"tuning", Json{{"quic_stream_message_limit", 256},
                                 {"quic_connection_inflight_limit", nullptr},
                                 {"quic_permit_timeout_ms", 5000},
                                 {"quic_internal_stream_message_limit", nullptr},
                                 {"quic_internal_connection_inflight_limit", nullptr},
                                 {"quic_internal_permit_timeout_ms", nullptr},
                                 {"presigned_url_extra_content_types", Json::array({"text/plain"})},
                                 {"presigned_url_denied_content_types", Json::array()},
                                 {"public_services", Json{{"health", true}, {"metrics", false}}},
                                 {"forwarded_rpcs", nullptr},
                                 {"forwarded_timeouts", nullptr},
                                 {"user_agent_patterns", Json::array({"vorn/*"})},
                                 {"unknown_user_agent_sample_rate", 0.25},
                                 {"lock_store_mode", "local"}}}};
}

// ---------------------------------------------------------------------------------------------

vorn::test::TestCertificate make_certificate(const Options& o) {
    vorn::test::CertificateOptions c;
    c.common_name = "fake-vorn";
    if (o.new_cert) {
        // Three random bytes give 0 to 16,777,215; the + 1 keeps the serial above zero. --new-cert
        // wins over --cert-seed whatever their order.
        c.serial = static_cast<long>(std::strtoul(random_hex(3).c_str(), nullptr, 16)) + 1;
        return vorn::test::TestCertificate::self_signed(vorn::test::TestKey::ed25519(), c);
    }
    // The seed text is hashed, so any --cert-seed text, of any length, yields the 32 bytes the key
    // needs.
    const std::string text = "fake-vorn certificate seed " + o.cert_seed;
    std::array<std::uint8_t, 32> seed{};
    // SHA-256 output is exactly 32 bytes, filling `seed`.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), seed.data());
    // The serial comes from the same digest, so it is stable for a seed too. The range is 1 to
    // 16,777,216.
    c.serial = static_cast<long>((seed[0] << 16) | (seed[1] << 8) | seed[2]) + 1;
    // Fixed dates, not ones relative to now, so the certificate bytes, and thus the fingerprint,
    // repeat across starts.
    c.fixed_not_before = "20250101000000Z";
    c.fixed_not_after = "20450101000000Z";
    return vorn::test::TestCertificate::self_signed(vorn::test::TestKey::ed25519(seed), c);
}

std::string fingerprint(const std::vector<std::uint8_t>& der) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(der.data(), der.size(), digest);
    // 32 digest bytes give 64 upper-case hex digits joined by 31 colons.
    return hex(digest, sizeof digest, ":", kHexDigitsUpper);
}

// Prints the problem, when given, then the usage text. Always exits with status 2, --help
// included.
[[noreturn]] void usage(const char* problem) {
    if (problem != nullptr) std::fprintf(stderr, "fake-vorn: %s\n", problem);
    std::fputs(
        "usage: fake-vorn [--port N] [--email E] [--password P] [--cert-seed TEXT | --new-cert]\n"
        "                 [--users N] [--setup-needed]\n",
        stderr);
    std::exit(2);
}

std::size_t read_number(const char* text, std::size_t max, const char* flag) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The first character must be a digit. strtoull alone would accept leading spaces or a sign,
    // and "-1" would wrap to a huge value. Empty text, trailing junk, overflow and values above
    // `max` are all refused.
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || v > max) {
        std::fprintf(stderr, "fake-vorn: %s takes a number from 0 to %zu\n", flag, max);
        std::exit(2);
    }
    return static_cast<std::size_t>(v);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument as this flag's value and moves past it. A flag at the end of the
        // line ends the process through usage().
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc) usage(("missing value after " + std::string(a)).c_str());
            return argv[++i];
        };
        // Port 0 leaves the choice of a free port to the server, which then prints it.
        if (a == "--port") {
            o.port = static_cast<std::uint16_t>(read_number(value(), 65535, "--port"));
        } else if (a == "--email") {
            o.email = value();
        } else if (a == "--password") {
            o.password = value();
        } else if (a == "--cert-seed") {
            o.cert_seed = value();
        } else if (a == "--new-cert") {
            o.new_cert = true;
        } else if (a == "--users") {
            o.extra_users = read_number(value(), 1'000'000, "--users");
        } else if (a == "--setup-needed") {
            o.setup_needed = true;
        } else if (a == "--help" || a == "-h") {
            usage(nullptr);
        } else {
            usage(("unknown option " + std::string(a)).c_str());
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    // Interrupts and termination are taken below by sigwait, in every thread's stead.
    sigset_t stop_signals;
    // The signals are blocked before any server thread starts, so every thread inherits the mask.
    // sigwait below then receives them instead of the default action ending the process.
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        // Declared before the server, so it is destroyed after it. Connection threads that call
        // store.handle have ended by then.
        Store store(options);
        const auto certificate = make_certificate(options);
        vorn::test::FakeServer server(certificate, options.port);
        // Requests are not kept, so a long session does not grow memory with each request.
        server.set_keep_requests(false);
        // No routes are registered on the server, so every request reaches the store, which does
        // its own routing and 404s.
        server.fallback([&store](const RecordedRequest& request) { return store.handle(request); });
        std::printf("https://127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
        // Standard output is block-buffered when piped, so the URL line is flushed for a parent
        // process waiting to read it.
        std::fflush(stdout);
        std::fprintf(stderr, "fake-vorn: certificate SHA-256 %s; sign in as %s\n",
                     fingerprint(certificate.der()).c_str(), options.email.c_str());
        int signal = 0;
        // Blocks until SIGINT or SIGTERM arrives; which one does not matter.
        sigwait(&stop_signals, &signal);
        // Stops and joins the server's threads before the store goes out of scope.
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake-vorn: %s\n", e.what());
        // A failure during start, such as a port that cannot be used, is printed and gives exit
        // status 1.
        return 1;
    }
    return 0;
}
