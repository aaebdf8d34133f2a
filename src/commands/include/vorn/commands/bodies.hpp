/*
 * Declares one blocking function per console command. The shared frame in handlers.cpp calls each
 * one through std::apply on the tuple of values it read, so a parameter list must match the
 * table's argument kinds in read order. Each list must begin with the server text, and lane_of
 * takes that text to choose the lane the body runs in. A failed BodyResult's text is sent
 * unchanged as the call's rejection.
 */
#pragma once
// The blocking steps of the commands. Each takes the values its handler read, in read order,
// gets the client for `server` through `client_for_server`, makes exactly one call of one
// AdminClient operation, and returns the result or the client error's text. None retries,
// validates, trims or defaults anything. (`trust_blocking` is in client_cache.hpp.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vorn/client/records.hpp"
#include "vorn/client/result.hpp"
#include "vorn/client/uuid.hpp"

namespace vorn::commands {

// The handler resets a finished outcome to BodyResult<T>(T{}), so every T here must be
// default-constructible. A body that throws is reported as "task failed: blocking task
// `{name}_blocking` threw an exception…".
template <class T>
using BodyResult = Result<T, std::string>;
using OptText = std::optional<std::string>;

// The handler clears this value right after json_write_connect_reply, so the token is released
// before the reply travels.
struct ConnectReply {
    std::string email;  // the argument exactly as sent, never the server's spelling
    std::string token;
};

// {"email":"...","token":"..."}
std::string json_write_connect_reply(const ConnectReply& reply);

// No two table entries may share a body, because a static_assert in handlers.cpp compares them. A
// new command therefore needs its own function here, even when its steps match another. Parameters
// are taken by value because the read values are moved in.
BodyResult<bool> setup_status_blocking(std::string server);
BodyResult<ConnectReply> connect_blocking(std::string server, std::string email,
                                          std::string password);
BodyResult<ServerInfo> server_info_blocking(std::string server, std::string token);

BodyResult<VornServerStatus> vorn_server_info_blocking(std::string server, std::string token);
// VornAuthConfig is the value read_auth_argument gives, so the body sees a parsed record and never
// the raw JSON.
BodyResult<VornServerStatus> vorn_server_apply_auth_blocking(std::string server, std::string token,
                                                             std::string config_revision,
                                                             VornAuthConfig auth);
BodyResult<VornServerStatus> vorn_server_apply_tuning_blocking(std::string server,
                                                               std::string token,
                                                               std::string config_revision,
                                                               VornTuningConfig tuning);
BodyResult<VornServerStatus> vorn_server_restart_blocking(std::string server, std::string token);
BodyResult<SharedStores> vorn_shared_stores_blocking(std::string server, std::string token);

BodyResult<std::vector<User>> list_users_blocking(std::string server, std::string token);
BodyResult<std::vector<Group>> list_groups_blocking(std::string server, std::string token);
BodyResult<std::vector<Depot>> list_depots_blocking(std::string server, std::string token);
BodyResult<std::vector<AuditRow>> list_audit_blocking(std::string server, std::string token);

BodyResult<ServiceToken> issue_service_token_blocking(std::string server, std::string token,
                                                      std::string name);
BodyResult<std::vector<ServiceTokenRow>> list_service_tokens_blocking(std::string server,
                                                                      std::string token);
// The id here is a plain string, so no UUID syntax check is made before the body runs.
BodyResult<Unit> revoke_service_token_blocking(std::string server, std::string token,
                                               std::string id);

BodyResult<std::vector<PermissionInfo>> list_permissions_blocking(std::string server,
                                                                  std::string token);
// A Uuid parameter has already passed read_uuid, which accepts any of the UUID text forms.
BodyResult<Unit> delete_permission_blocking(std::string server, std::string token, Uuid id);

BodyResult<User> create_user_blocking(std::string server, std::string token, std::string email,
                                      std::string display_name, std::string password, bool is_admin,
                                      bool must_change_password);
BodyResult<Unit> delete_user_blocking(std::string server, std::string token, Uuid id);
BodyResult<Unit> revoke_user_tokens_blocking(std::string server, std::string token, Uuid id);
BodyResult<Unit> block_user_blocking(std::string server, std::string token, Uuid id);
// ttl_secs is none when the key is absent or null. Fractions and exponents are refused before the
// body runs.
BodyResult<Unit> set_user_token_ttl_blocking(std::string server, std::string token, Uuid id,
                                             std::optional<std::int64_t> ttl_secs);
// Each OptText is none for an absent or null key. The readers neither trim nor default, so an
// empty string is still a value.
BodyResult<Unit> update_user_blocking(std::string server, std::string token, Uuid id, OptText email,
                                      OptText password);

BodyResult<std::vector<Registration>> list_registrations_blocking(std::string server,
                                                                  std::string token);
BodyResult<Unit> approve_registration_blocking(std::string server, std::string token, Uuid id);
BodyResult<Unit> deny_registration_blocking(std::string server, std::string token, Uuid id);

BodyResult<std::vector<DeniedIp>> list_denied_ips_blocking(std::string server, std::string token);
BodyResult<Unit> remove_denied_ip_blocking(std::string server, std::string token, std::string ip);

// Always asks for a static depot: the command has no type argument.
BodyResult<Depot> create_depot_blocking(std::string server, std::string token, std::string name,
                                        OptText vorn_repo);
BodyResult<Unit> delete_depot_blocking(std::string server, std::string token, Uuid id);

// The new group's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> create_group_blocking(std::string server, std::string token,
                                              std::string name);
// Both ids are Uuid, so a table that reads the keys in the other order still compiles and passes a
// user id as the group.
BodyResult<Unit> add_member_blocking(std::string server, std::string token, Uuid group, Uuid user);
BodyResult<std::vector<User>> list_members_blocking(std::string server, std::string token,
                                                    Uuid group);
BodyResult<Unit> remove_member_blocking(std::string server, std::string token, Uuid group,
                                        Uuid user);
BodyResult<Unit> set_group_scope_blocking(std::string server, std::string token, Uuid group,
                                          std::string scope);

// The new permission's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> grant_blocking(std::string server, std::string token,
                                       std::string principal_kind, Uuid principal_id, Uuid depot,
                                       std::string level, OptText path, bool deny);

BodyResult<Trigger> create_trigger_blocking(std::string server, std::string token, std::string name,
                                            std::string event, OptText depot, OptText path_glob,
                                            std::string action, bool enabled);
BodyResult<std::vector<Trigger>> list_triggers_blocking(std::string server, std::string token);
// enabled comes from JSON true or false only.
BodyResult<Unit> set_trigger_enabled_blocking(std::string server, std::string token, Uuid id,
                                              bool enabled);
BodyResult<Unit> delete_trigger_blocking(std::string server, std::string token, Uuid id);

}  // namespace vorn::commands
