#include "vorn/commands/bodies.hpp"

#include <utility>

#include "vorn/client/client.hpp"
#include "vorn/client/json_write.hpp"
#include "vorn/commands/client_cache.hpp"

namespace vorn::commands {

namespace {

// The shape every body shares: the client for `server`, one operation, the error's text.
template <class Op>
auto with_client(std::string_view server, Op op) {
    const AdminClient client = client_for_server(server);
    auto outcome = op(client);
    using T = std::decay_t<decltype(outcome.value())>;
    if (!outcome) return BodyResult<T>(err(outcome.error().fmt()));
    return BodyResult<T>(std::move(outcome).value());
}

BodyResult<std::string> id_text(BodyResult<Uuid> id) {
    if (!id) return err(std::move(id).error());
    return to_string(id.value());
}

}  // namespace

std::string json_write_connect_reply(const ConnectReply& reply) {
    std::string out;
    out.reserve(128);
    out += R"({"email":)";
    json_append_string(out, reply.email);
    out += R"(,"token":)";
    json_append_string(out, reply.token);
    out += '}';
    return out;
}

BodyResult<bool> setup_status_blocking(std::string server) {
    return with_client(server, [&](const AdminClient& c) { return c.setup_status(); });
}

BodyResult<ConnectReply> connect_blocking(std::string server, std::string email,
                                          std::string password) {
    auto token =
        with_client(server, [&](const AdminClient& c) { return c.login(email, password); });
    if (!token) return err(std::move(token).error());
    return ConnectReply{std::move(email), std::move(token).value()};
}

BodyResult<ServerInfo> server_info_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.server_info(token); });
}

BodyResult<VornServerStatus> vorn_server_info_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.vorn_server_info(token); });
}

BodyResult<VornServerStatus> vorn_server_apply_auth_blocking(std::string server, std::string token,
                                                             std::string config_revision,
                                                             VornAuthConfig auth) {
    return with_client(server, [&](const AdminClient& c) {
        return c.vorn_server_apply_auth(token, config_revision, auth);
    });
}

BodyResult<VornServerStatus> vorn_server_apply_tuning_blocking(std::string server,
                                                               std::string token,
                                                               std::string config_revision,
                                                               VornTuningConfig tuning) {
    return with_client(server, [&](const AdminClient& c) {
        return c.vorn_server_apply_tuning(token, config_revision, tuning);
    });
}

BodyResult<VornServerStatus> vorn_server_restart_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.vorn_server_restart(token); });
}

BodyResult<SharedStores> vorn_shared_stores_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.vorn_shared_stores(token); });
}

BodyResult<std::vector<User>> list_users_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_users(token); });
}

BodyResult<std::vector<Group>> list_groups_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_groups(token); });
}

BodyResult<std::vector<Depot>> list_depots_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_depots(token); });
}

BodyResult<std::vector<AuditRow>> list_audit_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_audit(token); });
}

BodyResult<ServiceToken> issue_service_token_blocking(std::string server, std::string token,
                                                      std::string name) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.issue_service_token(token, name); });
}

BodyResult<std::vector<ServiceTokenRow>> list_service_tokens_blocking(std::string server,
                                                                      std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_service_tokens(token); });
}

BodyResult<Unit> revoke_service_token_blocking(std::string server, std::string token,
                                               std::string id) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.revoke_service_token(token, id); });
}

BodyResult<std::vector<PermissionInfo>> list_permissions_blocking(std::string server,
                                                                  std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_permissions(token); });
}

BodyResult<Unit> delete_permission_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.delete_permission(token, id); });
}

BodyResult<User> create_user_blocking(std::string server, std::string token, std::string email,
                                      std::string display_name, std::string password, bool is_admin,
                                      bool must_change_password) {
    return with_client(server, [&](const AdminClient& c) {
        return c.create_user(token, email, display_name, password, is_admin, must_change_password);
    });
}

BodyResult<Unit> delete_user_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server, [&](const AdminClient& c) { return c.delete_user(token, id); });
}

BodyResult<Unit> revoke_user_tokens_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.revoke_user_tokens(token, id); });
}

BodyResult<Unit> block_user_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server, [&](const AdminClient& c) { return c.block_user(token, id); });
}

BodyResult<Unit> set_user_token_ttl_blocking(std::string server, std::string token, Uuid id,
                                             std::optional<std::int64_t> ttl_secs) {
    return with_client(
        server, [&](const AdminClient& c) { return c.set_user_token_ttl(token, id, ttl_secs); });
}

BodyResult<Unit> update_user_blocking(std::string server, std::string token, Uuid id, OptText email,
                                      OptText password) {
    return with_client(
        server, [&](const AdminClient& c) { return c.update_user(token, id, email, password); });
}

BodyResult<std::vector<Registration>> list_registrations_blocking(std::string server,
                                                                  std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_registrations(token); });
}

BodyResult<Unit> approve_registration_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.approve_registration(token, id); });
}

BodyResult<Unit> deny_registration_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.deny_registration(token, id); });
}

BodyResult<std::vector<DeniedIp>> list_denied_ips_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_denied_ips(token); });
}

BodyResult<Unit> remove_denied_ip_blocking(std::string server, std::string token, std::string ip) {
    return with_client(server, [&](const AdminClient& c) { return c.remove_denied_ip(token, ip); });
}

BodyResult<Depot> create_depot_blocking(std::string server, std::string token, std::string name,
                                        OptText vorn_repo) {
    return with_client(server, [&](const AdminClient& c) {
        return c.create_depot(token, name, DepotType::Static, vorn_repo);
    });
}

BodyResult<Unit> delete_depot_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server, [&](const AdminClient& c) { return c.delete_depot(token, id); });
}

BodyResult<std::string> create_group_blocking(std::string server, std::string token,
                                              std::string name) {
    return id_text(
        with_client(server, [&](const AdminClient& c) { return c.create_group(token, name); }));
}

BodyResult<Unit> add_member_blocking(std::string server, std::string token, Uuid group, Uuid user) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.add_member(token, group, user); });
}

BodyResult<std::vector<User>> list_members_blocking(std::string server, std::string token,
                                                    Uuid group) {
    return with_client(server, [&](const AdminClient& c) { return c.list_members(token, group); });
}

BodyResult<Unit> remove_member_blocking(std::string server, std::string token, Uuid group,
                                        Uuid user) {
    return with_client(server,
                       [&](const AdminClient& c) { return c.remove_member(token, group, user); });
}

BodyResult<Unit> set_group_scope_blocking(std::string server, std::string token, Uuid group,
                                          std::string scope) {
    return with_client(
        server, [&](const AdminClient& c) { return c.set_group_scope(token, group, scope); });
}

BodyResult<std::string> grant_blocking(std::string server, std::string token,
                                       std::string principal_kind, Uuid principal_id, Uuid depot,
                                       std::string level, OptText path, bool deny) {
    return id_text(with_client(server, [&](const AdminClient& c) {
        return c.grant(token, principal_kind, principal_id, depot, level, path, deny);
    }));
}

BodyResult<Trigger> create_trigger_blocking(std::string server, std::string token, std::string name,
                                            std::string event, OptText depot, OptText path_glob,
                                            std::string action, bool enabled) {
    return with_client(server, [&](const AdminClient& c) {
        return c.create_trigger(token, name, event, depot, path_glob, action, enabled);
    });
}

BodyResult<std::vector<Trigger>> list_triggers_blocking(std::string server, std::string token) {
    return with_client(server, [&](const AdminClient& c) { return c.list_triggers(token); });
}

BodyResult<Unit> set_trigger_enabled_blocking(std::string server, std::string token, Uuid id,
                                              bool enabled) {
    return with_client(
        server, [&](const AdminClient& c) { return c.set_trigger_enabled(token, id, enabled); });
}

BodyResult<Unit> delete_trigger_blocking(std::string server, std::string token, Uuid id) {
    return with_client(server, [&](const AdminClient& c) { return c.delete_trigger(token, id); });
}

}  // namespace vorn::commands
