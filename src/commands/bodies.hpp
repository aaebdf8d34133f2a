#pragma once
// The blocking steps of the commands, private to the command layer. Each takes the values its
// handler read, in read order, gets the client for `server` through `client_for_server`, makes
// exactly one call of one AdminClient operation, and returns the result or the client error's
// text. None retries, validates, trims or defaults anything.
//
// Most commands only pass their values on: their body is `forwarded_body<&AdminClient::op>`,
// named below after its command. The few with a step of their own are written out after them
// (`trust_blocking` is in client_cache.hpp).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vorn/base/result.hpp"
#include "vorn/client/client.hpp"
#include "vorn/client/records.hpp"
#include "vorn/client/uuid.hpp"
#include "vorn/commands/client_cache.hpp"

namespace vorn::commands {

template <class T>
using BodyResult = base::Result<T, std::string>;
using OptText = std::optional<std::string>;
using client::AdminClient;

// The shape every body shares: the client for `server`, one operation, the error's text.
template <class Op>
auto with_client(std::string_view server, Op&& op) {
    const AdminClient client = client_for_server(server);
    return std::forward<Op>(op)(client).transform_error(
        [](const client::ClientError& error) { return error.fmt(); });
}

// What a body holds for an operation's parameter: its own text for a view, else the value.
template <class P>
struct Held {
    using type = std::remove_cvref_t<P>;
};
template <>
struct Held<std::string_view> {
    using type = std::string;
};

template <auto Op, class Signature = decltype(Op)>
struct Forwarded;

template <auto Op, class T, class... P>
struct Forwarded<Op, client::ClientResult<T> (AdminClient::*)(P...) const> {
    // `Op` gets the values read after `server` unchanged and in read order.
    static BodyResult<T> body(std::string server, typename Held<P>::type... values) {
        return with_client(server,
                           [&](const AdminClient& client) { return (client.*Op)(values...); });
    }
};

// The body of a command that only forwards its values to `Op`, a member function of
// AdminClient: a function of `server` and then one value per parameter of `Op`.
template <auto Op>
inline constexpr auto forwarded_body = &Forwarded<Op>::body;

inline constexpr auto setup_status_blocking = forwarded_body<&AdminClient::setup_status>;

inline constexpr auto list_users_blocking = forwarded_body<&AdminClient::list_users>;
inline constexpr auto create_user_blocking = forwarded_body<&AdminClient::create_user>;
inline constexpr auto update_user_blocking = forwarded_body<&AdminClient::update_user>;
inline constexpr auto delete_user_blocking = forwarded_body<&AdminClient::delete_user>;
inline constexpr auto block_user_blocking = forwarded_body<&AdminClient::block_user>;
inline constexpr auto revoke_user_tokens_blocking =
    forwarded_body<&AdminClient::revoke_user_tokens>;
inline constexpr auto set_user_token_ttl_blocking =
    forwarded_body<&AdminClient::set_user_token_ttl>;
inline constexpr auto list_registrations_blocking =
    forwarded_body<&AdminClient::list_registrations>;
inline constexpr auto approve_registration_blocking =
    forwarded_body<&AdminClient::approve_registration>;
inline constexpr auto deny_registration_blocking = forwarded_body<&AdminClient::deny_registration>;
inline constexpr auto list_denied_ips_blocking = forwarded_body<&AdminClient::list_denied_ips>;
inline constexpr auto remove_denied_ip_blocking = forwarded_body<&AdminClient::remove_denied_ip>;
inline constexpr auto list_audit_blocking = forwarded_body<&AdminClient::list_audit>;

inline constexpr auto list_depots_blocking = forwarded_body<&AdminClient::list_depots>;
inline constexpr auto delete_depot_blocking = forwarded_body<&AdminClient::delete_depot>;
inline constexpr auto list_groups_blocking = forwarded_body<&AdminClient::list_groups>;
inline constexpr auto set_group_scope_blocking = forwarded_body<&AdminClient::set_group_scope>;
inline constexpr auto list_members_blocking = forwarded_body<&AdminClient::list_members>;
inline constexpr auto add_member_blocking = forwarded_body<&AdminClient::add_member>;
inline constexpr auto remove_member_blocking = forwarded_body<&AdminClient::remove_member>;
inline constexpr auto list_permissions_blocking = forwarded_body<&AdminClient::list_permissions>;
inline constexpr auto delete_permission_blocking = forwarded_body<&AdminClient::delete_permission>;

inline constexpr auto list_triggers_blocking = forwarded_body<&AdminClient::list_triggers>;
inline constexpr auto create_trigger_blocking = forwarded_body<&AdminClient::create_trigger>;
inline constexpr auto set_trigger_enabled_blocking =
    forwarded_body<&AdminClient::set_trigger_enabled>;
inline constexpr auto delete_trigger_blocking = forwarded_body<&AdminClient::delete_trigger>;
inline constexpr auto list_service_tokens_blocking =
    forwarded_body<&AdminClient::list_service_tokens>;
inline constexpr auto issue_service_token_blocking =
    forwarded_body<&AdminClient::issue_service_token>;
inline constexpr auto revoke_service_token_blocking =
    forwarded_body<&AdminClient::revoke_service_token>;

inline constexpr auto server_info_blocking = forwarded_body<&AdminClient::server_info>;
inline constexpr auto vorn_server_info_blocking = forwarded_body<&AdminClient::vorn_server_info>;
inline constexpr auto vorn_server_apply_auth_blocking =
    forwarded_body<&AdminClient::vorn_server_apply_auth>;
inline constexpr auto vorn_server_apply_tuning_blocking =
    forwarded_body<&AdminClient::vorn_server_apply_tuning>;
inline constexpr auto vorn_server_restart_blocking =
    forwarded_body<&AdminClient::vorn_server_restart>;
inline constexpr auto vorn_shared_stores_blocking =
    forwarded_body<&AdminClient::vorn_shared_stores>;

struct ConnectReply {
    std::string email;  // the argument exactly as sent, never the server's spelling
    std::string token;
};

// {"email":"...","token":"..."}
std::string json_write_connect_reply(const ConnectReply& reply);

BodyResult<ConnectReply> connect_blocking(std::string server, std::string email,
                                          std::string password);

// Always asks for a static depot: the command has no type argument.
BodyResult<client::Depot> create_depot_blocking(std::string server, std::string token,
                                                std::string name, OptText vorn_repo);

// The new group's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> create_group_blocking(std::string server, std::string token,
                                              std::string name);

// The new permission's identifier as 36-character lower-case hyphenated text.
BodyResult<std::string> grant_blocking(std::string server, std::string token,
                                       std::string principal_kind, client::Uuid principal_id,
                                       client::Uuid depot, std::string level, OptText path,
                                       bool deny);

}  // namespace vorn::commands
