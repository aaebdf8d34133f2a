/*
 * Turns calls on AdminClient into HTTP requests to an admin API and turns the answers into typed
 * results. Each method builds a Request from a method, a path and usually a bearer header, and
 * optionally a JSON body through JsonBody. It passes the Request to send_request together with a
 * read mode. send_request calls exchange, which joins the client's base URL and the path, sends
 * through the client's agent, and sorts the outcome into a Network error, a Server error or a
 * response. Only after a success does the read mode ignore the body, check it, keep it as a Tree,
 * or read it into a record or list.
 */
#include "vorn/client/client.hpp"

#include <new>
#include <utility>

#include "http/agent.hpp"
#include "json/body.hpp"
#include "json/fast.hpp"
#include "json/memory.hpp"
#include "json/parse.hpp"
#include "json/tree_read.hpp"
#include "tls_internal.hpp"
#include "vorn/base/text.hpp"
#include "vorn/client/json.hpp"
#include "vorn/client/json_read.hpp"

using vorn::base::err;
using vorn::base::kHexDigitsUpper;
using vorn::base::Unit;

namespace vorn::client {
namespace {

std::string trim_base_url(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return std::string(server);
}

// A free-text path segment: every byte but the unreserved characters is written as %XX, so
// that "/", "?", "#" and "%" cannot change the path; "." and ".." are written as %2E and
// %2E%2E, so that the segment cannot climb out of its place either.
std::string percent_encode_segment(std::string_view text) {
    // Whole-segment checks come before the loop because the loop keeps "." as an unreserved
    // character; "..." is not special and passes through unchanged.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    std::string out;
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            // Each other byte becomes "%" followed by the upper-case hex of its high and then its
            // low four bits: a space (0x20) becomes "%20", and "a/b" becomes "a%2Fb". Empty text
            // gives an empty segment.
            out += '%';
            out += kHexDigitsUpper[c >> 4];
            out += kHexDigitsUpper[c & 0xF];
        }
    }
    return out;
}

// The client is held by address, so the AdminClient must outlive the Request; exchange consumes
// it, and headers begin empty.
struct Request {
    const AdminClient* client;
    std::string method;
    std::string path;
    std::vector<HttpHeader> headers;
};

// Carries no Authorization header; only sign-in and the setup check use it directly.
Request request(const AdminClient& client, std::string method, std::string path) {
    return Request{&client, std::move(method), std::move(path), {}};
}

// Sets the header Authorization to "Bearer " and the token exactly as passed: not trimmed, not
// checked for emptiness. (The agent refuses a value that cannot stand in a header, before
// anything is sent.)
void bearer_auth(Request& req, std::string_view token) {
    req.headers.push_back({"Authorization", "Bearer " + std::string(token)});
}

// A request with the bearer header.
Request authorized(const AdminClient& client, std::string_view token, std::string method,
                   std::string path) {
    Request req = request(client, std::move(method), std::move(path));
    bearer_auth(req, token);
    return req;
}

// A parsed answer, torn down without allocating when it goes: dropping a large tree must not
// fail when memory has run out.
class Tree {
  public:
    // Construction and moving are the only ways in; with no assignment, a Tree holds the value it
    // was built with until it is destroyed.
    explicit Tree(Json value) : value_(std::move(value)) {}
    // Moving lets a Tree travel inside a ClientResult; the moved-from Tree still passes what the
    // move left behind to release_json when it is destroyed.
    Tree(Tree&& other) noexcept : value_(std::move(other.value_)) {}
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    Tree& operator=(Tree&&) = delete;
    ~Tree() { release_json(value_); }
    const Json& operator*() const { return value_; }
    const Json* operator->() const { return &value_; }

  private:
    Json value_;
};

// A decode error for memory that ran out while an answer was read.
ClientError out_of_memory() {
    // Has the same prefix as every other read failure, so callers see one form for all body
    // faults.
    return ClientError::decode("Failed to read JSON: " +
                               std::string(json_memory::kOutOfMemoryText));
}

// The message of a status error: the member "error" of a JSON object body, when it is a
// string; "(no message)" in every other case.
std::string server_error_message(const HttpResponse& response) {
    static const std::string none = "(no message)";
    // A body that did not arrive whole is not parsed; the status error is still reported, with the
    // fallback message.
    if (response.body_failure) return none;
    // Running out of memory while parsing or copying the message costs only the message, never the
    // status error itself.
    try {
        auto value = parse_json(response.body);
        if (!value) return none;
        // The returned message is a copy made before the tree is released on return. The release
        // does not allocate, so it cannot throw here.
        const Tree tree(std::move(value).value());
        if (!tree->is_object()) return none;
        auto it = tree->find("error");
        if (it == tree->end() || !it->is_string()) return none;
        return it->get_ref<const std::string&>();
    } catch (const std::bad_alloc&) {
        return none;
    }
}

// Sends and classifies: no answer is a Network error, a status of 400 or more a Server error,
// anything else a success. The body of a success is read only when `read_body` says so.
ClientResult<HttpResponse> exchange(Request&& req, std::optional<std::string> body,
                                    bool read_body) {
    const AdminClient& client = *req.client;
    // A client without an agent fails before anything is built or sent.
    if (!client.agent) return err(ClientError::network("no HTTP agent"));
    HttpRequest http;
    http.method = std::move(req.method);
    http.url = client.base_url + req.path;
    http.headers = std::move(req.headers);
    // Content-Type is added only when a body is present. An empty optional means no body at all,
    // while an empty JSON object from JsonBody is still a body.
    if (body) {
        http.headers.push_back({"Content-Type", "application/json"});
        http.body = std::move(body);
    }
    http.read_body = read_body;
    auto response = client.agent->send(http);
    if (!response) return err(ClientError::network(std::move(response).error().text));
    // Example: a 404 whose body is {"error":"not found"} becomes a Server error with status 404
    // and the message "not found". A body that is not such an object gives "(no message)".
    if (response->status >= 400) {
        return err(ClientError::server(response->status, server_error_message(*response)));
    }
    return std::move(response).value();
}

// The decode error of a body that did not arrive whole.
std::optional<ClientError> body_failure(const HttpResponse& response) {
    // A timed-out body keeps its text as it is; every other failed body gets the same prefix as a
    // parse failure.
    if (!response.body_failure) return std::nullopt;
    if (response.body_failure->timed_out) return ClientError::decode(response.body_failure->text);
    return ClientError::decode("Failed to read JSON: " + response.body_failure->text);
}

// The body failure is checked before parsing, so a truncated body is reported as truncated rather
// than as bad JSON.
ClientResult<Tree> read_json(const HttpResponse& response) {
    if (auto failure = body_failure(response)) return err(std::move(*failure));
    auto value = parse_json(response.body);
    if (!value) return err(ClientError::decode("Failed to read JSON: " + value.error()));
    return Tree(std::move(value).value());
}

// The prefix is added only when the error lies in the text itself; otherwise the message stands
// alone.
ClientError tree_read_error(TreeReadError&& e) {
    return ClientError::decode(e.in_text ? "Failed to read JSON: " + e.message
                                         : std::move(e.message));
}

// A typed answer: straight into the record when the fast reader takes the body; otherwise
// through the value tree, which gives every error text. Memory that runs out on the way ends
// this answer only.
template <class R>
ClientResult<R> read_record(HttpResponse& response) {
    // Order matters: a body failure first, then the fast reader, then the tree reader. An empty
    // result from the fast reader means it did not take the body, and the tree reader parses it
    // again to give the error text. Only the fast reader's out-of-memory is caught here.
    if (auto failure = body_failure(response)) return err(std::move(*failure));
    try {
        if (auto fast = json_fast_read_record<R>(response.body)) return std::move(*fast);
    } catch (const std::bad_alloc&) {
        return err(out_of_memory());
    }
    return json_tree_read_record<R>(response.body).transform_error(tree_read_error);
}

// The same order and fallback as read_record, for an answer that is a list of records.
template <class R>
ClientResult<std::vector<R>> read_list(HttpResponse& response) {
    if (auto failure = body_failure(response)) return err(std::move(*failure));
    try {
        if (auto fast = json_fast_read_list<R>(response.body)) return std::move(*fast);
    } catch (const std::bad_alloc&) {
        return err(out_of_memory());
    }
    return json_tree_read_list<R>(response.body).transform_error(tree_read_error);
}

// How an operation reads the body of a successful answer: each mode says whether the body is
// read at all, and what it makes of it.
namespace read_as {

// Not read at all.
struct Nothing {
    using Result = Unit;
    // exchange passes this flag on as the request's read_body, so the agent is told not to read
    // this body.
    static constexpr bool kReadsBody = false;
    static ClientResult<Unit> read(HttpResponse&) { return Unit{}; }
};

// It must be JSON; nothing of it is kept, so nothing of it is built.
struct JsonCheck {
    using Result = Unit;
    static constexpr bool kReadsBody = true;
    // A 2xx answer whose body is not JSON becomes a Decode error even though nothing of the body
    // is used.
    static ClientResult<Unit> read(HttpResponse& response) {
        if (auto failure = body_failure(response)) return err(std::move(*failure));
        auto checked = check_json(response.body);
        if (!checked) return err(ClientError::decode("Failed to read JSON: " + checked.error()));
        return Unit{};
    }
};

// One JSON value, for the few answers read member by member.
struct Value {
    using Result = Tree;
    // The Tree is handed to the caller, which reads members from it; pointers taken into it live
    // only as long as it does.
    static constexpr bool kReadsBody = true;
    static ClientResult<Tree> read(HttpResponse& response) { return read_json(response); }
};

// Straight into one record, or a list of them.
template <class R>
struct Record {
    using Result = R;
    static constexpr bool kReadsBody = true;
    static ClientResult<R> read(HttpResponse& response) { return read_record<R>(response); }
};
template <class R>
struct List {
    using Result = std::vector<R>;
    static constexpr bool kReadsBody = true;
    static ClientResult<std::vector<R>> read(HttpResponse& response) {
        return read_list<R>(response);
    }
};

}  // namespace read_as

// Sends the request (with a JSON body, when it has one), classifies the answer, and reads the
// body of a success as `Mode` says.
template <class Mode>
ClientResult<typename Mode::Result> send_request(Request&& req,
                                                 std::optional<std::string> body = std::nullopt) {
    // The mode decides read_body before anything is sent. An error from exchange passes through
    // unchanged, and Mode::read runs only on a success.
    auto response = exchange(std::move(req), std::move(body), Mode::kReadsBody);
    if (!response) return err(std::move(response).error());
    return Mode::read(*response);
}

// A POST with the bearer header and no body, whose successful answer is not read.
ClientResult<Unit> post_without_body(const AdminClient& client, std::string path,
                                     std::string_view token) {
    // With no body there is no Content-Type header either.
    return send_request<read_as::Nothing>(authorized(client, token, "POST", std::move(path)));
}

// A member by its exact key; nothing when the value is not an object.
const Json* member(const Json& value, const char* key) {
    // The pointer points into the value, so it is valid only while the Tree that owns the value
    // lives.
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

ClientResult<bool> read_boolean_member(const Json& value, const char* key) {
    const Json* m = member(value, key);
    if (m == nullptr || !m->is_boolean()) {
        // Example: a setup answer without "needs_setup", or with it as the string "true", gives
        // "response missing boolean field needs_setup".
        return err(ClientError::decode(std::string("response missing boolean field ") + key));
    }
    return *m->get_ptr<const Json::boolean_t*>();
}

ClientResult<Uuid> read_created_id(ClientResult<Tree> value) {
    // An error from the send passes through unchanged.
    if (!value) return err(std::move(value).error());
    const Json* id = member(**value, "id");
    if (id != nullptr && id->is_string()) {
        // A parse error's own text is dropped: an "id" that is missing, not a string, or not a
        // UUID ("abc", for example) all give "response missing id".
        auto parsed = parse_uuid(id->get_ref<const std::string&>());
        if (parsed) return *parsed;
    }
    return err(ClientError::decode("response missing id"));
}

// Both members must be present for the answer to count, though login keeps only the token.
struct LoginResponse {
    std::string token;
    bool must_change_password = false;
};

// Sign-in carries no bearer header; the credentials travel only in the JSON body.
ClientResult<LoginResponse> login_request(const AdminClient& client, std::string_view email,
                                          std::string_view password) {
    std::string body = JsonBody().string("email", email).string("password", password).finish();
    auto value =
        send_request<read_as::Value>(request(client, "POST", "/auth/login"), std::move(body));
    if (!value) return err(std::move(value).error());
    // The token is checked before the boolean, so an answer lacking both is reported as missing
    // its token.
    const Json* token = member(**value, "token");
    if (token == nullptr || !token->is_string()) {
        return err(ClientError::decode("login response missing token"));
    }
    // The lambda copies the token out while the Tree in value is still alive; the pointer would
    // dangle once value goes.
    return read_boolean_member(**value, "must_change_password").transform([&](bool must_change) {
        return LoginResponse{token->get_ref<const std::string&>(), must_change};
    });
}

// A UUID's written form is lower-case hex with hyphens only, so unlike free text it needs no
// percent-encoding.
std::string user_path(const Uuid& id) {
    return "/admin/users/" + to_string(id);
}
std::string group_path(const Uuid& id) {
    return "/admin/groups/" + to_string(id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

AdminClient AdminClient::new_(std::string_view server) {
    // A client over the plain agent; nothing is sent, and nothing here can fail.
    return AdminClient{trim_base_url(server), HttpAgent::plain()};
}

ClientResult<AdminClient> AdminClient::pinned(std::string_view server, std::string_view pem) {
    // Failing to build a pinned agent from the PEM text becomes a Network error with the agent's
    // text; no request is made.
    return pinned_agent(pem)
        .transform_error(ClientError::network)
        .transform([&](std::shared_ptr<HttpAgent> agent) {
            return AdminClient{trim_base_url(server), std::move(agent)};
        });
}

// ---------------------------------------------------------------------------------------------
// Sign-in and setup

ClientResult<std::string> AdminClient::login(std::string_view email,
                                             std::string_view password) const {
    // must_change_password is read and checked, but it is dropped here.
    return login_request(*this, email, password).transform([](LoginResponse&& response) {
        return std::move(response.token);
    });
}

ClientResult<bool> AdminClient::setup_status() const {
    // Unauthenticated; the boolean is copied out of the Tree before the Tree is released.
    return send_request<read_as::Value>(request(*this, "GET", "/setup/status"))
        .and_then([](const Tree& value) { return read_boolean_member(*value, "needs_setup"); });
}

ClientResult<ServerInfo> AdminClient::server_info(std::string_view token) const {
    return send_request<read_as::Record<ServerInfo>>(
        authorized(*this, token, "GET", "/server/info"));
}

// ---------------------------------------------------------------------------------------------
// Users

ClientResult<std::vector<User>> AdminClient::list_users(std::string_view token) const {
    return send_request<read_as::List<User>>(authorized(*this, token, "GET", "/admin/users"));
}

ClientResult<User> AdminClient::create_user(std::string_view token, std::string_view email,
                                            std::string_view display_name,
                                            std::string_view password, bool is_admin,
                                            bool must_change_password) const {
    // Member order in the body follows the calls; both flags are always sent.
    std::string body = JsonBody()
                           .string("email", email)
                           .string("display_name", display_name)
                           .string("password", password)
                           .boolean("is_admin", is_admin)
                           .boolean("must_change_password", must_change_password)
                           .finish();
    return send_request<read_as::Record<User>>(authorized(*this, token, "POST", "/admin/users"),
                                               std::move(body));
}

ClientResult<Unit> AdminClient::update_user(std::string_view token, const Uuid& id,
                                            const std::optional<std::string>& email,
                                            const std::optional<std::string>& password) const {
    // The body is always sent as a PATCH, even when both optionals are empty; each empty optional
    // is passed to optional_string as it is.
    std::string body =
        JsonBody().optional_string("email", email).optional_string("password", password).finish();
    return send_request<read_as::Nothing>(authorized(*this, token, "PATCH", user_path(id)),
                                          std::move(body));
}

ClientResult<Unit> AdminClient::delete_user(std::string_view token, const Uuid& id) const {
    return send_request<read_as::Nothing>(authorized(*this, token, "DELETE", user_path(id)));
}

ClientResult<Unit> AdminClient::block_user(std::string_view token, const Uuid& id) const {
    // The answer must be JSON even though nothing of it is kept: a 2xx answer with some other body
    // becomes a Decode error, unlike the delete calls.
    return send_request<read_as::JsonCheck>(
        authorized(*this, token, "POST", user_path(id) + "/block"));
}

ClientResult<Unit> AdminClient::revoke_user_tokens(std::string_view token, const Uuid& id) const {
    return send_request<read_as::JsonCheck>(
        authorized(*this, token, "POST", user_path(id) + "/revoke-tokens"));
}

ClientResult<Unit> AdminClient::set_user_token_ttl(std::string_view token, const Uuid& id,
                                                   std::optional<std::int64_t> ttl_secs) const {
    // An empty ttl_secs is handed to optional_i64 as it is; the answer is only checked to be JSON.
    std::string body = JsonBody().optional_i64("ttl_secs", ttl_secs).finish();
    return send_request<read_as::JsonCheck>(
        authorized(*this, token, "POST", user_path(id) + "/token-ttl"), std::move(body));
}

ClientResult<std::vector<AuditRow>> AdminClient::list_audit(std::string_view token) const {
    return send_request<read_as::List<AuditRow>>(authorized(*this, token, "GET", "/admin/audit"));
}

// ---------------------------------------------------------------------------------------------
// Depots

ClientResult<std::vector<Depot>> AdminClient::list_depots(std::string_view token) const {
    return send_request<read_as::List<Depot>>(authorized(*this, token, "GET", "/admin/depots"));
}

ClientResult<Depot> AdminClient::create_depot(std::string_view token, std::string_view name,
                                              DepotType depot_type,
                                              const std::optional<std::string>& vorn_repo) const {
    // The depot type goes over the wire as the word json_enum_word gives it.
    std::string body = JsonBody()
                           .string("name", name)
                           .string("depot_type", json_enum_word(depot_type))
                           .optional_string("vorn_repo", vorn_repo)
                           .finish();
    return send_request<read_as::Record<Depot>>(authorized(*this, token, "POST", "/admin/depots"),
                                                std::move(body));
}

ClientResult<Unit> AdminClient::delete_depot(std::string_view token, const Uuid& id) const {
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", "/admin/depots/" + to_string(id)));
}

// ---------------------------------------------------------------------------------------------
// Groups

ClientResult<std::vector<Group>> AdminClient::list_groups(std::string_view token) const {
    return send_request<read_as::List<Group>>(authorized(*this, token, "GET", "/admin/groups"));
}

ClientResult<Uuid> AdminClient::create_group(std::string_view token, std::string_view name) const {
    std::string body = JsonBody().string("name", name).finish();
    // Only the new group's id is returned, taken from the "id" member of the answer.
    return read_created_id(send_request<read_as::Value>(
        authorized(*this, token, "POST", "/admin/groups"), std::move(body)));
}

ClientResult<Unit> AdminClient::set_group_scope(std::string_view token, const Uuid& group,
                                                std::string_view scope) const {
    // The scope text is sent under the key "sync_scope" without any check.
    std::string body = JsonBody().string("sync_scope", scope).finish();
    return send_request<read_as::Nothing>(authorized(*this, token, "PATCH", group_path(group)),
                                          std::move(body));
}

ClientResult<std::vector<User>> AdminClient::list_members(std::string_view token,
                                                          const Uuid& group) const {
    return send_request<read_as::List<User>>(
        authorized(*this, token, "GET", group_path(group) + "/members"));
}

ClientResult<Unit> AdminClient::add_member(std::string_view token, const Uuid& group,
                                           const Uuid& user) const {
    // The member's id travels in the body as UUID text, while the group's id is in the path.
    std::string body = JsonBody().string("user_id", to_string(user)).finish();
    return send_request<read_as::Nothing>(
        authorized(*this, token, "POST", group_path(group) + "/members"), std::move(body));
}

ClientResult<Unit> AdminClient::remove_member(std::string_view token, const Uuid& group,
                                              const Uuid& user) const {
    // Both ids are in the path; no body is sent and the answer is not read.
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", group_path(group) + "/members/" + to_string(user)));
}

// ---------------------------------------------------------------------------------------------
// Permissions

ClientResult<std::vector<PermissionInfo>> AdminClient::list_permissions(
    std::string_view token) const {
    return send_request<read_as::List<PermissionInfo>>(
        authorized(*this, token, "GET", "/admin/permissions"));
}

ClientResult<Uuid> AdminClient::grant(std::string_view token, std::string_view principal_kind,
                                      const Uuid& principal_id, const Uuid& depot_id,
                                      std::string_view level,
                                      const std::optional<std::string>& path, bool deny) const {
    // The ids are sent as UUID text. The answer is read only for the new permission's id.
    std::string body = JsonBody()
                           .string("principal_kind", principal_kind)
                           .string("principal_id", to_string(principal_id))
                           .string("depot_id", to_string(depot_id))
                           .string("level", level)
                           .optional_string("path", path)
                           .boolean("deny", deny)
                           .finish();
    return read_created_id(send_request<read_as::Value>(
        authorized(*this, token, "POST", "/admin/permissions"), std::move(body)));
}

ClientResult<Unit> AdminClient::delete_permission(std::string_view token, const Uuid& id) const {
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", "/admin/permissions/" + to_string(id)));
}

// ---------------------------------------------------------------------------------------------
// Triggers

ClientResult<std::vector<Trigger>> AdminClient::list_triggers(std::string_view token) const {
    return send_request<read_as::List<Trigger>>(authorized(*this, token, "GET", "/admin/triggers"));
}

ClientResult<Trigger> AdminClient::create_trigger(std::string_view token, std::string_view name,
                                                  std::string_view event,
                                                  const std::optional<std::string>& depot,
                                                  const std::optional<std::string>& path_glob,
                                                  std::string_view action, bool enabled) const {
    std::string body = JsonBody()
                           .string("name", name)
                           .string("event", event)
                           .optional_string("depot", depot)
                           .optional_string("path_glob", path_glob)
                           .string("action", action)
                           .boolean("enabled", enabled)
                           .finish();
    return send_request<read_as::Record<Trigger>>(
        authorized(*this, token, "POST", "/admin/triggers"), std::move(body));
}

ClientResult<Unit> AdminClient::set_trigger_enabled(std::string_view token, const Uuid& id,
                                                    bool enabled) const {
    std::string body = JsonBody().boolean("enabled", enabled).finish();
    return send_request<read_as::Nothing>(
        authorized(*this, token, "PATCH", "/admin/triggers/" + to_string(id)), std::move(body));
}

ClientResult<Unit> AdminClient::delete_trigger(std::string_view token, const Uuid& id) const {
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", "/admin/triggers/" + to_string(id)));
}

// ---------------------------------------------------------------------------------------------
// Registrations

ClientResult<std::vector<Registration>> AdminClient::list_registrations(
    std::string_view token) const {
    return send_request<read_as::List<Registration>>(
        authorized(*this, token, "GET", "/admin/registrations"));
}

ClientResult<Unit> AdminClient::approve_registration(std::string_view token, const Uuid& id) const {
    // Sent with no body and no Content-Type; the answer is not read.
    return post_without_body(*this, "/admin/registrations/" + to_string(id) + "/approve", token);
}

ClientResult<Unit> AdminClient::deny_registration(std::string_view token, const Uuid& id) const {
    return post_without_body(*this, "/admin/registrations/" + to_string(id) + "/deny", token);
}

// ---------------------------------------------------------------------------------------------
// Denied addresses and service tokens

ClientResult<std::vector<DeniedIp>> AdminClient::list_denied_ips(std::string_view token) const {
    return send_request<read_as::List<DeniedIp>>(
        authorized(*this, token, "GET", "/admin/denied-ips"));
}

ClientResult<Unit> AdminClient::remove_denied_ip(std::string_view token,
                                                 std::string_view ip) const {
    // The address is free text, so it is percent-encoded: "fe80::1" becomes "fe80%3A%3A1", and
    // ".." becomes "%2E%2E".
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", "/admin/denied-ips/" + percent_encode_segment(ip)));
}

ClientResult<std::vector<ServiceTokenRow>> AdminClient::list_service_tokens(
    std::string_view token) const {
    return send_request<read_as::List<ServiceTokenRow>>(
        authorized(*this, token, "GET", "/admin/service-tokens"));
}

ClientResult<ServiceToken> AdminClient::issue_service_token(std::string_view token,
                                                            std::string_view name) const {
    std::string body = JsonBody().string("name", name).finish();
    return send_request<read_as::Record<ServiceToken>>(
        authorized(*this, token, "POST", "/admin/service-tokens"), std::move(body));
}

ClientResult<Unit> AdminClient::revoke_service_token(std::string_view token,
                                                     std::string_view id) const {
    // This id is free text rather than a Uuid, so it gets the same encoding as an address.
    return send_request<read_as::Nothing>(
        authorized(*this, token, "DELETE", "/admin/service-tokens/" + percent_encode_segment(id)));
}

// ---------------------------------------------------------------------------------------------
// The managed Vorn server

ClientResult<VornServerStatus> AdminClient::vorn_server_info(std::string_view token) const {
    return send_request<read_as::Record<VornServerStatus>>(
        authorized(*this, token, "GET", "/admin/vorn-server"));
}

ClientResult<VornServerStatus> AdminClient::vorn_server_apply_auth(
    std::string_view token, std::string_view config_revision, const VornAuthConfig& auth) const {
    // raw places the serialised object as it is, nested, not as a quoted string.
    std::string body = JsonBody()
                           .string("config_revision", config_revision)
                           .raw("auth", json_write_body_object(auth))
                           .finish();
    return send_request<read_as::Record<VornServerStatus>>(
        authorized(*this, token, "PUT", "/admin/vorn-server/auth"), std::move(body));
}

ClientResult<VornServerStatus> AdminClient::vorn_server_apply_tuning(
    std::string_view token, std::string_view config_revision,
    const VornTuningConfig& tuning) const {
    std::string body = JsonBody()
                           .string("config_revision", config_revision)
                           .raw("tuning", json_write_body_object(tuning))
                           .finish();
    return send_request<read_as::Record<VornServerStatus>>(
        authorized(*this, token, "PUT", "/admin/vorn-server/tuning"), std::move(body));
}

ClientResult<VornServerStatus> AdminClient::vorn_server_restart(std::string_view token) const {
    // Unlike post_without_body, this POST sends an empty JSON object, so it also carries
    // Content-Type.
    return send_request<read_as::Record<VornServerStatus>>(
        authorized(*this, token, "POST", "/admin/vorn-server/restart"), JsonBody().finish());
}

ClientResult<SharedStores> AdminClient::vorn_shared_stores(std::string_view token) const {
    return send_request<read_as::Record<SharedStores>>(
        authorized(*this, token, "GET", "/admin/vorn-server/shared-stores"));
}

}  // namespace vorn::client
