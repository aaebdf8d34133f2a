#pragma once
// The one table of the console's commands, private to the command layer: handlers.cpp runs
// its entries, dispatch.cpp matches names against it.
//
// Each entry names the command, its blocking body, its reply writer and its arguments (key
// and kind) in read order. The argument kinds are checked against the body's parameters at
// compile time: an entry whose kinds do not fit its body does not build.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bodies.hpp"
#include "vorn/client/client.hpp"
#include "vorn/client/json_write.hpp"
#include "vorn/commands/args.hpp"
#include "vorn/commands/client_cache.hpp"
#include "vorn/commands/handlers.hpp"
#include "vorn/commands/payload.hpp"

namespace vorn::commands::table {

template <class V>
using Reader = base::Result<V> (*)(std::string_view command, std::string_view key,
                                   const Payload& payload);

// One argument: its key and the reader of its kind.
template <class V>
struct Arg {
    std::string_view key;
    Reader<V> read;
};

constexpr Arg<std::string> text(std::string_view key) {
    return {key, &read_text};
}
constexpr Arg<OptText> optional_text(std::string_view key) {
    return {key, &read_optional_text};
}
constexpr Arg<client::Uuid> uuid(std::string_view key) {
    return {key, &read_uuid};
}
constexpr Arg<bool> boolean(std::string_view key) {
    return {key, &read_boolean};
}
constexpr Arg<std::optional<std::int64_t>> optional_i64(std::string_view key) {
    return {key, &read_optional_i64};
}
constexpr Arg<client::VornAuthConfig> auth(std::string_view key) {
    return {key, &read_auth_argument};
}
constexpr Arg<client::VornTuningConfig> tuning(std::string_view key) {
    return {key, &read_tuning_argument};
}

// Reply writers for the results that are not records.
std::string write_null(const base::Unit&);
std::string write_boolean(const bool& value);
std::string write_text(const std::string& text);

// Where a command's body waits for a thread of the blocking pool. The calls to one server,
// however its address is spelt, run in lanes of that server, one per kind of call, each of
// which runs a bounded number of bodies at once and queues the rest: a silent server takes a
// bounded share of the pool, and a call waits only behind calls of its own kind.
enum class Lane {
    // The server's signed-in calls.
    server,
    // The server check (`setup_status`, sent by every Re-check): however many hang, they hold
    // back no sign-in.
    check,
    // Sign-in (`connect`): it never waits behind a hung server check or signed-in call.
    sign_in,
    // The certificate check (`trust`): each ends within its probe's own time limit, so one that
    // waits behind others of its kind waits a bounded time.
    trust,
};

template <class Out, class... V>
struct Command {
    std::string_view name;
    Lane lane;
    BodyResult<Out> (*body)(V...);
    std::string (*write)(const Out&);
    std::tuple<Arg<V>...> args;
};

template <class Out, class... V>
constexpr Command<Out, V...> command(std::string_view name, Lane lane,
                                     BodyResult<Out> (*body)(V...),
                                     std::string (*write)(const Out&), Arg<V>... args) {
    return {name, lane, body, write, std::tuple<Arg<V>...>(args...)};
}

// A command signed in to a server: its first arguments are `server` and `token`.
template <class Out, class... V>
constexpr auto signed_in(std::string_view name,
                         BodyResult<Out> (*body)(std::string, std::string, V...),
                         std::string (*write)(const Out&), Arg<V>... more) {
    return command(name, Lane::server, body, write, text("server"), text("token"), more...);
}

// The reply writers of the records, by the names the client gives them.
using client::json_write_audit_list;
using client::json_write_denied_ip_list;
using client::json_write_depot_list;
using client::json_write_depot_reply;
using client::json_write_group_list;
using client::json_write_permission_list;
using client::json_write_registration_list;
using client::json_write_server_info;
using client::json_write_service_token;
using client::json_write_service_token_list;
using client::json_write_shared_stores;
using client::json_write_trigger_list;
using client::json_write_trigger_reply;
using client::json_write_user_list;
using client::json_write_user_reply;
using client::json_write_vorn_server_status;

// clang-format off
inline constexpr auto kCommands = std::make_tuple(
    // Before signing in.
    command("trust", Lane::trust, trust_blocking, json_write_trust_reply, text("server")),
    command("setup_status", Lane::check, setup_status_blocking, write_boolean,
            text("server")),
    command("connect", Lane::sign_in, connect_blocking, json_write_connect_reply,
            text("server"), text("email"), text("password")),

    // Users, sign-ups and denied addresses.
    signed_in("list_users", list_users_blocking, json_write_user_list),
    signed_in("create_user", create_user_blocking, json_write_user_reply,
              text("email"), text("displayName"), text("password"),
              boolean("isAdmin"), boolean("mustChangePassword")),
    signed_in("update_user", update_user_blocking, write_null,
              uuid("id"), optional_text("email"), optional_text("password")),
    signed_in("delete_user", delete_user_blocking, write_null, uuid("id")),
    signed_in("block_user", block_user_blocking, write_null, uuid("id")),
    signed_in("revoke_user_tokens", revoke_user_tokens_blocking, write_null, uuid("id")),
    signed_in("set_user_token_ttl", set_user_token_ttl_blocking, write_null,
              uuid("id"), optional_i64("ttlSecs")),
    signed_in("list_registrations", list_registrations_blocking, json_write_registration_list),
    signed_in("approve_registration", approve_registration_blocking, write_null, uuid("id")),
    signed_in("deny_registration", deny_registration_blocking, write_null, uuid("id")),
    signed_in("list_denied_ips", list_denied_ips_blocking, json_write_denied_ip_list),
    signed_in("remove_denied_ip", remove_denied_ip_blocking, write_null, text("ip")),
    signed_in("list_audit", list_audit_blocking, json_write_audit_list),

    // Depots, groups and permissions.
    signed_in("list_depots", list_depots_blocking, json_write_depot_list),
    signed_in("create_depot", create_depot_blocking, json_write_depot_reply,
              text("name"), optional_text("vornRepo")),
    signed_in("delete_depot", delete_depot_blocking, write_null, uuid("id")),
    signed_in("list_groups", list_groups_blocking, json_write_group_list),
    signed_in("create_group", create_group_blocking, write_text, text("name")),
    signed_in("set_group_scope", set_group_scope_blocking, write_null,
              uuid("group"), text("scope")),
    signed_in("list_members", list_members_blocking, json_write_user_list, uuid("group")),
    signed_in("add_member", add_member_blocking, write_null, uuid("group"), uuid("user")),
    signed_in("remove_member", remove_member_blocking, write_null, uuid("group"), uuid("user")),
    signed_in("list_permissions", list_permissions_blocking, json_write_permission_list),
    signed_in("grant", grant_blocking, write_text,
              text("principalKind"), uuid("principalId"), uuid("depot"), text("level"),
              optional_text("path"), boolean("deny")),
    signed_in("delete_permission", delete_permission_blocking, write_null, uuid("id")),

    // Triggers and service tokens.
    signed_in("list_triggers", list_triggers_blocking, json_write_trigger_list),
    signed_in("create_trigger", create_trigger_blocking, json_write_trigger_reply,
              text("name"), text("event"), optional_text("depot"),
              optional_text("pathGlob"), text("action"), boolean("enabled")),
    signed_in("set_trigger_enabled", set_trigger_enabled_blocking, write_null,
              uuid("id"), boolean("enabled")),
    signed_in("delete_trigger", delete_trigger_blocking, write_null, uuid("id")),
    signed_in("list_service_tokens", list_service_tokens_blocking, json_write_service_token_list),
    signed_in("issue_service_token", issue_service_token_blocking, json_write_service_token,
              text("name")),
    signed_in("revoke_service_token", revoke_service_token_blocking, write_null, text("id")),

    // The server, and the Vorn server behind it.
    signed_in("server_info", server_info_blocking, json_write_server_info),
    signed_in("vorn_server_info", vorn_server_info_blocking, json_write_vorn_server_status),
    signed_in("vorn_server_apply_auth", vorn_server_apply_auth_blocking,
              json_write_vorn_server_status, text("configRevision"), auth("auth")),
    signed_in("vorn_server_apply_tuning", vorn_server_apply_tuning_blocking,
              json_write_vorn_server_status, text("configRevision"), tuning("tuning")),
    signed_in("vorn_server_restart", vorn_server_restart_blocking, json_write_vorn_server_status),
    signed_in("vorn_shared_stores", vorn_shared_stores_blocking, json_write_shared_stores));
// clang-format on

inline constexpr std::size_t kSize = std::tuple_size_v<std::decay_t<decltype(kCommands)>>;
static_assert(kSize == kCommandCount);

template <std::size_t... I>
constexpr std::array<std::string_view, kSize> names_of(std::index_sequence<I...>) {
    return {std::get<I>(kCommands).name...};
}
inline constexpr std::array<std::string_view, kSize> kNames =
    names_of(std::make_index_sequence<kSize>{});

}  // namespace vorn::commands::table
