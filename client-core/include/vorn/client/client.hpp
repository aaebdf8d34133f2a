/*
 * Declares the blocking admin API client. AdminClient is a small value, a base URL plus a shared
 * transport agent, made through new_ or pinned. Each of its const methods maps to one
 * administration endpoint and returns a ClientResult: either the endpoint's record, list, id or
 * Unit, or a ClientError. ClientError sorts each failure into a network, server or decode kind,
 * and fmt turns it into one text. Every method except login and setup_status takes the bearer
 * token as its first argument.
 */
#pragma once
// The admin API client: one blocking operation per administration endpoint.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/base/result.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/uuid.hpp"

namespace vorn::client {

// Only declared here, so callers hold the agent through a shared_ptr and never need its
// definition.
class HttpAgent;  // the transport under every client; it stays inside the client library

// Kind decides which other fields carry meaning: status is set only for Server, and text holds
// whichever kind of message matches the kind.
struct ClientError {
    enum class Kind { Network, Server, Decode };
    Kind kind = Kind::Network;
    std::uint16_t status = 0;  // Server only, always 400 or more
    std::string text;          // transport text, server message, or decode text

    // One factory per Kind. Only server takes a status, which fits the rule on the status field.
    static ClientError network(std::string text);
    static ClientError server(std::uint16_t status, std::string message);
    static ClientError decode(std::string text);

    // "network error: {}", "server error {}: {}", "decode error: {}"
    std::string fmt() const;
};

// Fixing the error type to ClientError lets client calls chain through Result::and_then, whose
// static_assert requires each step to fail with the same error type.
template <class T>
using ClientResult = base::Result<T, ClientError>;

// A value: copies share the agent, and with it the connection pool and the certificate check.
struct AdminClient {
    std::string base_url;  // the server text with every trailing "/" removed
    // Every copy shares this agent, so a copy made from a pinned client keeps the pinned
    // certificate check.
    std::shared_ptr<HttpAgent> agent;

    // A plain client: a new agent that checks certificates against the system's root store.
    // Never fails. (`new` is a keyword, hence the underscore.)
    static AdminClient new_(std::string_view server);
    // A client whose agent accepts only the certificate in `pem`.
    static ClientResult<AdminClient> pinned(std::string_view server, std::string_view pem);

    // Sign-in and setup (no bearer header).
    ClientResult<std::string> login(std::string_view email, std::string_view password) const;
    ClientResult<bool> setup_status() const;

    // Token and text arguments are string views; since each call blocks until it has its answer,
    // they only need to live for the call.
    ClientResult<ServerInfo> server_info(std::string_view token) const;

    ClientResult<std::vector<User>> list_users(std::string_view token) const;
    ClientResult<User> create_user(std::string_view token, std::string_view email,
                                   std::string_view display_name, std::string_view password,
                                   bool is_admin, bool must_change_password) const;
    ClientResult<base::Unit> update_user(std::string_view token, const Uuid& id,
                                         const std::optional<std::string>& email,
                                         const std::optional<std::string>& password) const;
    ClientResult<base::Unit> delete_user(std::string_view token, const Uuid& id) const;
    ClientResult<base::Unit> block_user(std::string_view token, const Uuid& id) const;
    ClientResult<base::Unit> revoke_user_tokens(std::string_view token, const Uuid& id) const;
    ClientResult<base::Unit> set_user_token_ttl(std::string_view token, const Uuid& id,
                                                std::optional<std::int64_t> ttl_secs) const;

    ClientResult<std::vector<AuditRow>> list_audit(std::string_view token) const;

    ClientResult<std::vector<Depot>> list_depots(std::string_view token) const;
    // vorn_repo is optional in the same way as Depot's own field.
    ClientResult<Depot> create_depot(std::string_view token, std::string_view name,
                                     DepotType depot_type,
                                     const std::optional<std::string>& vorn_repo) const;
    ClientResult<base::Unit> delete_depot(std::string_view token, const Uuid& id) const;

    ClientResult<std::vector<Group>> list_groups(std::string_view token) const;
    // Unlike create_user and create_depot, this returns only the new group's id. The scope goes to
    // set_group_scope as text, even though Group reads it back as the SyncScope enum.
    ClientResult<Uuid> create_group(std::string_view token, std::string_view name) const;
    ClientResult<base::Unit> set_group_scope(std::string_view token, const Uuid& group,
                                             std::string_view scope) const;
    ClientResult<std::vector<User>> list_members(std::string_view token, const Uuid& group) const;
    ClientResult<base::Unit> add_member(std::string_view token, const Uuid& group,
                                        const Uuid& user) const;
    ClientResult<base::Unit> remove_member(std::string_view token, const Uuid& group,
                                           const Uuid& user) const;

    ClientResult<std::vector<PermissionInfo>> list_permissions(std::string_view token) const;
    // Returns the new permission's id, which delete_permission takes. principal_kind and level are
    // free text, just as in PermissionInfo.
    ClientResult<Uuid> grant(std::string_view token, std::string_view principal_kind,
                             const Uuid& principal_id, const Uuid& depot_id, std::string_view level,
                             const std::optional<std::string>& path, bool deny) const;
    ClientResult<base::Unit> delete_permission(std::string_view token, const Uuid& id) const;

    ClientResult<std::vector<Trigger>> list_triggers(std::string_view token) const;
    // depot is a depot's name, as in Trigger, and leaving it empty means the trigger covers all
    // depots.
    ClientResult<Trigger> create_trigger(std::string_view token, std::string_view name,
                                         std::string_view event,
                                         const std::optional<std::string>& depot,
                                         const std::optional<std::string>& path_glob,
                                         std::string_view action, bool enabled) const;
    ClientResult<base::Unit> set_trigger_enabled(std::string_view token, const Uuid& id,
                                                 bool enabled) const;
    ClientResult<base::Unit> delete_trigger(std::string_view token, const Uuid& id) const;

    ClientResult<std::vector<Registration>> list_registrations(std::string_view token) const;
    ClientResult<base::Unit> approve_registration(std::string_view token, const Uuid& id) const;
    ClientResult<base::Unit> deny_registration(std::string_view token, const Uuid& id) const;

    ClientResult<std::vector<DeniedIp>> list_denied_ips(std::string_view token) const;
    // DeniedIp has no id, so an entry is named by its ip text.
    ClientResult<base::Unit> remove_denied_ip(std::string_view token, std::string_view ip) const;

    ClientResult<std::vector<ServiceTokenRow>> list_service_tokens(std::string_view token) const;
    // Only this reply carries the token's secret. The rows from list_service_tokens leave it out.
    ClientResult<ServiceToken> issue_service_token(std::string_view token,
                                                   std::string_view name) const;
    // The id is text rather than a Uuid, matching ServiceTokenRow::id.
    ClientResult<base::Unit> revoke_service_token(std::string_view token,
                                                  std::string_view id) const;

    ClientResult<VornServerStatus> vorn_server_info(std::string_view token) const;
    // config_revision is text, like VornServerStatus::config_revision. Each apply call and restart
    // answers with the server's status record.
    ClientResult<VornServerStatus> vorn_server_apply_auth(std::string_view token,
                                                          std::string_view config_revision,
                                                          const VornAuthConfig& auth) const;
    ClientResult<VornServerStatus> vorn_server_apply_tuning(std::string_view token,
                                                            std::string_view config_revision,
                                                            const VornTuningConfig& tuning) const;
    ClientResult<VornServerStatus> vorn_server_restart(std::string_view token) const;
    ClientResult<SharedStores> vorn_shared_stores(std::string_view token) const;
};

}  // namespace vorn::client
