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
using Reader = client::Result<V> (*)(std::string_view command, std::string_view key,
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
std::string write_null(const client::Unit&);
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

// A command signed in to a server: its first arguments are `server` and `token`.
template <class Out, class... V>
constexpr auto signed_in(std::string_view name,
                         BodyResult<Out> (*body)(std::string, std::string, V...),
                         std::string (*write)(const Out&), Arg<V>... more) {
    return command(name, body, write, text("server"), text("token"), more...);
}

// A signed-in command whose body only forwards its values to the client operation `Op`.
template <auto Op, class Out, class... V>
constexpr auto forwarded(std::string_view name, std::string (*write)(const Out&), Arg<V>... more) {
    return signed_in(name, &forward_to<Op, std::string, V...>, write, more...);
}

// The client whose operations the forwarding bodies call.
using C = client::AdminClient;

// clang-format off
inline constexpr auto kCommands = std::make_tuple(
    // Before signing in.
    command("trust", trust_blocking, json_write_trust_reply, text("server")),
    command("setup_status", forward_to<&C::setup_status>, write_boolean, text("server")),
    command("connect", connect_blocking, json_write_connect_reply,
            text("server"), text("email"), text("password")),

    // Users, sign-ups and denied addresses.
    forwarded<&C::list_users>("list_users", client::json_write_list<client::User>),
    forwarded<&C::create_user>("create_user", client::json_write_reply<client::User>,
                               text("email"), text("displayName"), text("password"),
                               boolean("isAdmin"), boolean("mustChangePassword")),
    forwarded<&C::update_user>("update_user", write_null,
                               uuid("id"), optional_text("email"), optional_text("password")),
    forwarded<&C::delete_user>("delete_user", write_null, uuid("id")),
    forwarded<&C::block_user>("block_user", write_null, uuid("id")),
    forwarded<&C::revoke_user_tokens>("revoke_user_tokens", write_null, uuid("id")),
    forwarded<&C::set_user_token_ttl>("set_user_token_ttl", write_null,
                                      uuid("id"), optional_i64("ttlSecs")),
    forwarded<&C::list_registrations>("list_registrations", client::json_write_list<client::Registration>),
    forwarded<&C::approve_registration>("approve_registration", write_null, uuid("id")),
    forwarded<&C::deny_registration>("deny_registration", write_null, uuid("id")),
    forwarded<&C::list_denied_ips>("list_denied_ips", client::json_write_list<client::DeniedIp>),
    forwarded<&C::remove_denied_ip>("remove_denied_ip", write_null, text("ip")),
    forwarded<&C::list_audit>("list_audit", client::json_write_list<client::AuditRow>),

    // Depots, groups and permissions.
    forwarded<&C::list_depots>("list_depots", client::json_write_list<client::Depot>),
    signed_in("create_depot", create_depot_blocking, client::json_write_reply<client::Depot>,
              text("name"), optional_text("vornRepo")),
    forwarded<&C::delete_depot>("delete_depot", write_null, uuid("id")),
    forwarded<&C::list_groups>("list_groups", client::json_write_list<client::Group>),
    signed_in("create_group", create_group_blocking, write_text, text("name")),
    forwarded<&C::set_group_scope>("set_group_scope", write_null, uuid("group"), text("scope")),
    forwarded<&C::list_members>("list_members", client::json_write_list<client::User>, uuid("group")),
    forwarded<&C::add_member>("add_member", write_null, uuid("group"), uuid("user")),
    forwarded<&C::remove_member>("remove_member", write_null, uuid("group"), uuid("user")),
    forwarded<&C::list_permissions>("list_permissions", client::json_write_list<client::PermissionInfo>),
    signed_in("grant", grant_blocking, write_text,
              text("principalKind"), uuid("principalId"), uuid("depot"), text("level"),
              optional_text("path"), boolean("deny")),
    forwarded<&C::delete_permission>("delete_permission", write_null, uuid("id")),

    // Triggers and service tokens.
    forwarded<&C::list_triggers>("list_triggers", client::json_write_list<client::Trigger>),
    forwarded<&C::create_trigger>("create_trigger", client::json_write_reply<client::Trigger>,
                                  text("name"), text("event"), optional_text("depot"),
                                  optional_text("pathGlob"), text("action"), boolean("enabled")),
    forwarded<&C::set_trigger_enabled>("set_trigger_enabled", write_null,
                                       uuid("id"), boolean("enabled")),
    forwarded<&C::delete_trigger>("delete_trigger", write_null, uuid("id")),
    forwarded<&C::list_service_tokens>("list_service_tokens", client::json_write_list<client::ServiceTokenRow>),
    forwarded<&C::issue_service_token>("issue_service_token", client::json_write_reply<client::ServiceToken>,
                                       text("name")),
    forwarded<&C::revoke_service_token>("revoke_service_token", write_null, text("id")),

    // The server, and the Vorn server behind it.
    forwarded<&C::server_info>("server_info", client::json_write_reply<client::ServerInfo>),
    forwarded<&C::vorn_server_info>("vorn_server_info", client::json_write_reply<client::VornServerStatus>),
    forwarded<&C::vorn_server_apply_auth>("vorn_server_apply_auth",
                                          client::json_write_reply<client::VornServerStatus>,
                                          text("configRevision"), auth("auth")),
    forwarded<&C::vorn_server_apply_tuning>("vorn_server_apply_tuning",
                                            client::json_write_reply<client::VornServerStatus>,
                                            text("configRevision"), tuning("tuning")),
    forwarded<&C::vorn_server_restart>("vorn_server_restart", client::json_write_reply<client::VornServerStatus>),
    forwarded<&C::vorn_shared_stores>("vorn_shared_stores", client::json_write_reply<client::SharedStores>));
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
