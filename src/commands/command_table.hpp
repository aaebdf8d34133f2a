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

#include "vorn/client/json_write.hpp"
#include "vorn/client/payload.hpp"
#include "vorn/client/settings_args.hpp"
#include "vorn/commands/args.hpp"
#include "vorn/commands/bodies.hpp"
#include "vorn/commands/client_cache.hpp"
#include "vorn/commands/handlers.hpp"

namespace vorn::commands::table {

template <class V>
using Reader = Result<V> (*)(std::string_view command, std::string_view key,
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
constexpr Arg<Uuid> uuid(std::string_view key) {
    return {key, &read_uuid};
}
constexpr Arg<bool> boolean(std::string_view key) {
    return {key, &read_boolean};
}
constexpr Arg<std::optional<std::int64_t>> optional_i64(std::string_view key) {
    return {key, &read_optional_i64};
}
constexpr Arg<VornAuthConfig> auth(std::string_view key) {
    return {key, &read_auth_argument};
}
constexpr Arg<VornTuningConfig> tuning(std::string_view key) {
    return {key, &read_tuning_argument};
}

// Reply writers for the results that are not records.
std::string write_null(const Unit&);
std::string write_boolean(const bool& value);
std::string write_text(const std::string& text);

template <class Out, class... V>
struct Command {
    std::string_view name;
    BodyResult<Out> (*body)(V...);
    std::string (*write)(const Out&);
    std::tuple<Arg<V>...> args;
};

template <class Out, class... V>
constexpr Command<Out, V...> command(std::string_view name, BodyResult<Out> (*body)(V...),
                                     std::string (*write)(const Out&), Arg<V>... args) {
    return {name, body, write, std::tuple<Arg<V>...>(args...)};
}

// clang-format off
inline constexpr auto kCommands = std::make_tuple(
    command("trust", trust_blocking, json_write_trust_reply,
            text("server")),
    command("grant", grant_blocking, write_text,
            text("server"), text("token"), text("principalKind"), uuid("principalId"),
            uuid("depot"), text("level"), optional_text("path"), boolean("deny")),
    command("connect", connect_blocking, json_write_connect_reply,
            text("server"), text("email"), text("password")),
    command("list_users", list_users_blocking, json_write_list,
            text("server"), text("token")),
    command("list_audit", list_audit_blocking, json_write_list,
            text("server"), text("token")),
    command("block_user", block_user_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("add_member", add_member_blocking, write_null,
            text("server"), text("token"), uuid("group"), uuid("user")),
    command("server_info", server_info_blocking, json_write_reply,
            text("server"), text("token")),
    command("list_groups", list_groups_blocking, json_write_list,
            text("server"), text("token")),
    command("list_depots", list_depots_blocking, json_write_list,
            text("server"), text("token")),
    command("create_user", create_user_blocking, json_write_reply,
            text("server"), text("token"), text("email"), text("displayName"),
            text("password"), boolean("isAdmin"), boolean("mustChangePassword")),
    command("update_user", update_user_blocking, write_null,
            text("server"), text("token"), uuid("id"), optional_text("email"),
            optional_text("password")),
    command("delete_user", delete_user_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("setup_status", setup_status_blocking, write_boolean,
            text("server")),
    command("create_depot", create_depot_blocking, json_write_reply,
            text("server"), text("token"), text("name"), optional_text("vornRepo")),
    command("delete_depot", delete_depot_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("create_group", create_group_blocking, write_text,
            text("server"), text("token"), text("name")),
    command("list_members", list_members_blocking, json_write_list,
            text("server"), text("token"), uuid("group")),
    command("remove_member", remove_member_blocking, write_null,
            text("server"), text("token"), uuid("group"), uuid("user")),
    command("list_triggers", list_triggers_blocking, json_write_list,
            text("server"), text("token")),
    command("create_trigger", create_trigger_blocking, json_write_reply,
            text("server"), text("token"), text("name"), text("event"),
            optional_text("depot"), optional_text("pathGlob"), text("action"),
            boolean("enabled")),
    command("delete_trigger", delete_trigger_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("set_group_scope", set_group_scope_blocking, write_null,
            text("server"), text("token"), uuid("group"), text("scope")),
    command("list_denied_ips", list_denied_ips_blocking, json_write_list,
            text("server"), text("token")),
    command("vorn_server_info", vorn_server_info_blocking, json_write_reply,
            text("server"), text("token")),
    command("list_permissions", list_permissions_blocking, json_write_list,
            text("server"), text("token")),
    command("remove_denied_ip", remove_denied_ip_blocking, write_null,
            text("server"), text("token"), text("ip")),
    command("delete_permission", delete_permission_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("deny_registration", deny_registration_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("vorn_shared_stores", vorn_shared_stores_blocking, json_write_reply,
            text("server"), text("token")),
    command("revoke_user_tokens", revoke_user_tokens_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("set_user_token_ttl", set_user_token_ttl_blocking, write_null,
            text("server"), text("token"), uuid("id"), optional_i64("ttlSecs")),
    command("list_registrations", list_registrations_blocking, json_write_list,
            text("server"), text("token")),
    command("vorn_server_restart", vorn_server_restart_blocking, json_write_reply,
            text("server"), text("token")),
    command("issue_service_token", issue_service_token_blocking, json_write_reply,
            text("server"), text("token"), text("name")),
    command("list_service_tokens", list_service_tokens_blocking, json_write_list,
            text("server"), text("token")),
    command("set_trigger_enabled", set_trigger_enabled_blocking, write_null,
            text("server"), text("token"), uuid("id"), boolean("enabled")),
    command("revoke_service_token", revoke_service_token_blocking, write_null,
            text("server"), text("token"), text("id")),
    command("approve_registration", approve_registration_blocking, write_null,
            text("server"), text("token"), uuid("id")),
    command("vorn_server_apply_auth", vorn_server_apply_auth_blocking, json_write_reply,
            text("server"), text("token"), text("configRevision"), auth("auth")),
    command("vorn_server_apply_tuning", vorn_server_apply_tuning_blocking, json_write_reply,
            text("server"), text("token"), text("configRevision"), tuning("tuning")));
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
