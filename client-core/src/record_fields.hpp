/*
 * Compile-time tables map each record type's JSON keys to its data members, together with the
 * helpers that read them. Each RecordFields specialisation holds a tuple of Field values built by
 * VORN_FIELD, whose key is the member's own name as text, so renaming a member changes its JSON
 * key. field_keys, sorted_field_order and keys_are_distinct derive arrays from that tuple at
 * compile time. for_each_field and visit_field_at hand one Field at a time to a generic callable,
 * which reads the value through the Field's pointer-to-member.
 */
#pragma once
// The fields of every record, described once: each record's JSON keys with the members they
// name, in declaration order. Replies walk a list as it stands; request bodies walk it in
// ascending key order (`sorted_field_order`), so the two can never disagree about which keys
// a record has.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "vorn/client/records.hpp"

namespace vorn::detail {

template <class R, class T>
struct Field {
    // Views the string literal that VORN_FIELD makes, so it stays valid for the whole run of the
    // program.
    std::string_view key;
    // Pointer to the data member, read as record.*member.
    T R::*member;
};

// Lets Field{key, &Record::name} deduce both the record type and the member type, so each table
// entry keeps its own value type.
template <class R, class T>
Field(std::string_view, T R::*) -> Field<R, T>;

// Specialised for every record type below; `fields` is a tuple of Field in declaration order.
template <class R>
struct RecordFields {
    // The primary template marks a type as not a record and has no fields; append_value's
    // static_assert relies on this being false.
    static constexpr bool is_record = false;
};

template <class R>
inline constexpr bool is_record_v = RecordFields<R>::is_record;

// Expands to a full specialisation with is_record set to true and a constexpr tuple of the given
// Fields; it must be used inside vorn::detail.
#define VORN_RECORD_FIELDS(Record, ...)                                          \
    template <>                                                                  \
    struct RecordFields<Record> {                                                \
        static constexpr bool is_record = true;                                  \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__);             \
    }

// #name turns the member name into text, so the key is spelled exactly like the member, e.g.
// display_name.
#define VORN_FIELD(Record, name) Field{std::string_view{#name}, &Record::name}

// Only members named in a record's list are written; a member left out of its list never reaches
// the JSON.
VORN_RECORD_FIELDS(User,
                   VORN_FIELD(User, id), VORN_FIELD(User, email), VORN_FIELD(User, display_name),
                   VORN_FIELD(User, status));

VORN_RECORD_FIELDS(Group, VORN_FIELD(Group, id), VORN_FIELD(Group, name),
                   VORN_FIELD(Group, sync_scope));

VORN_RECORD_FIELDS(Depot, VORN_FIELD(Depot, id), VORN_FIELD(Depot, name),
                   VORN_FIELD(Depot, depot_type), VORN_FIELD(Depot, vorn_repo));

VORN_RECORD_FIELDS(PermissionInfo, VORN_FIELD(PermissionInfo, id),
                   VORN_FIELD(PermissionInfo, principal_kind),
                   VORN_FIELD(PermissionInfo, principal_id), VORN_FIELD(PermissionInfo, depot),
                   VORN_FIELD(PermissionInfo, level), VORN_FIELD(PermissionInfo, path),
                   VORN_FIELD(PermissionInfo, deny));

VORN_RECORD_FIELDS(Trigger, VORN_FIELD(Trigger, id), VORN_FIELD(Trigger, name),
                   VORN_FIELD(Trigger, event), VORN_FIELD(Trigger, depot),
                   VORN_FIELD(Trigger, path_glob), VORN_FIELD(Trigger, action),
                   VORN_FIELD(Trigger, enabled), VORN_FIELD(Trigger, created_by),
                   VORN_FIELD(Trigger, created_at));

VORN_RECORD_FIELDS(Registration, VORN_FIELD(Registration, id), VORN_FIELD(Registration, email),
                   VORN_FIELD(Registration, display_name), VORN_FIELD(Registration, created_ip));

VORN_RECORD_FIELDS(DeniedIp, VORN_FIELD(DeniedIp, ip), VORN_FIELD(DeniedIp, reason),
                   VORN_FIELD(DeniedIp, denied_at));

VORN_RECORD_FIELDS(AuditRow, VORN_FIELD(AuditRow, ts), VORN_FIELD(AuditRow, actor),
                   VORN_FIELD(AuditRow, action), VORN_FIELD(AuditRow, target),
                   VORN_FIELD(AuditRow, detail), VORN_FIELD(AuditRow, ip));

VORN_RECORD_FIELDS(ServiceToken, VORN_FIELD(ServiceToken, id), VORN_FIELD(ServiceToken, name),
                   VORN_FIELD(ServiceToken, token), VORN_FIELD(ServiceToken, expires_at));

VORN_RECORD_FIELDS(ServiceTokenRow, VORN_FIELD(ServiceTokenRow, id),
                   VORN_FIELD(ServiceTokenRow, name), VORN_FIELD(ServiceTokenRow, created_by),
                   VORN_FIELD(ServiceTokenRow, created_at),
                   VORN_FIELD(ServiceTokenRow, expires_at), VORN_FIELD(ServiceTokenRow, revoked));

// DiskInfo needs a table because ServerInfo's disk member is written through append_value, which
// requires a table for every nested record type.
VORN_RECORD_FIELDS(DiskInfo, VORN_FIELD(DiskInfo, total), VORN_FIELD(DiskInfo, free),
                   VORN_FIELD(DiskInfo, used), VORN_FIELD(DiskInfo, mount));

VORN_RECORD_FIELDS(ServerInfo, VORN_FIELD(ServerInfo, version),
                   VORN_FIELD(ServerInfo, uptime_secs), VORN_FIELD(ServerInfo, hostname),
                   VORN_FIELD(ServerInfo, disk));

VORN_RECORD_FIELDS(SharedStores, VORN_FIELD(SharedStores, output));

VORN_RECORD_FIELDS(VornAuthConfig, VORN_FIELD(VornAuthConfig, jwt_issuer),
                   VORN_FIELD(VornAuthConfig, jwt_audience),
                   VORN_FIELD(VornAuthConfig, jwks_endpoint),
                   VORN_FIELD(VornAuthConfig, permission_claim),
                   VORN_FIELD(VornAuthConfig, resource_claim),
                   VORN_FIELD(VornAuthConfig, resource_id_claim),
                   VORN_FIELD(VornAuthConfig, resource_id_template),
                   VORN_FIELD(VornAuthConfig, resource_wildcard),
                   VORN_FIELD(VornAuthConfig, identity_claim),
                   VORN_FIELD(VornAuthConfig, baseline_access));

VORN_RECORD_FIELDS(VornTuningConfig, VORN_FIELD(VornTuningConfig, quic_stream_message_limit),
                   VORN_FIELD(VornTuningConfig, quic_connection_inflight_limit),
                   VORN_FIELD(VornTuningConfig, quic_permit_timeout_ms),
                   VORN_FIELD(VornTuningConfig, quic_internal_stream_message_limit),
                   VORN_FIELD(VornTuningConfig, quic_internal_connection_inflight_limit),
                   VORN_FIELD(VornTuningConfig, quic_internal_permit_timeout_ms),
                   VORN_FIELD(VornTuningConfig, presigned_url_extra_content_types),
                   VORN_FIELD(VornTuningConfig, presigned_url_denied_content_types),
                   VORN_FIELD(VornTuningConfig, public_services),
                   VORN_FIELD(VornTuningConfig, forwarded_rpcs),
                   VORN_FIELD(VornTuningConfig, forwarded_timeouts),
                   VORN_FIELD(VornTuningConfig, user_agent_patterns),
                   VORN_FIELD(VornTuningConfig, unknown_user_agent_sample_rate),
                   VORN_FIELD(VornTuningConfig, lock_store_mode));

// auth and tuning are nested records, so their tables above serve both this reply and the request
// bodies.
VORN_RECORD_FIELDS(VornServerStatus, VORN_FIELD(VornServerStatus, version),
                   VORN_FIELD(VornServerStatus, active), VORN_FIELD(VornServerStatus, online),
                   VORN_FIELD(VornServerStatus, config_revision),
                   VORN_FIELD(VornServerStatus, auth), VORN_FIELD(VornServerStatus, tuning));

#undef VORN_FIELD
#undef VORN_RECORD_FIELDS

// Defined only for record types; using it on a type without a fields tuple fails to compile.
template <class R>
inline constexpr std::size_t field_count_v = std::tuple_size_v<decltype(RecordFields<R>::fields)>;

template <class R>
constexpr std::array<std::string_view, field_count_v<R>> field_keys() {
    // Expands the tuple into a parameter pack and collects each key in declaration order.
    return std::apply(
        [](const auto&... field) {
            return std::array<std::string_view, field_count_v<R>>{field.key...};
        },
        RecordFields<R>::fields);
}

// The positions of a record's fields in ascending byte order of their keys (string_view
// compares as unsigned bytes, a prefix before the longer key).
template <class R>
constexpr std::array<std::size_t, field_count_v<R>> sorted_field_order() {
    // keys is constexpr so that the sort lambda can read it inside a constant expression.
    constexpr auto keys = field_keys<R>();
    std::array<std::size_t, field_count_v<R>> order{};
    // Starts from the identity order 0..n-1 and sorts positions by key, e.g. keys id, email,
    // status give order {1,0,2}.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

template <class R>
constexpr bool keys_are_distinct() {
    // Compares every pair once, n(n-1)/2 comparisons, e.g. 6 for User's four keys; inside a
    // static_assert this cost is paid only at compile time.
    constexpr auto keys = field_keys<R>();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            if (keys[i] == keys[j]) return false;
        }
    }
    return true;
}

// Calls f(field) for every field in declaration order.
template <class R, class F>
constexpr void for_each_field(F&& f) {
    // The comma fold runs left to right, so fields are visited in declaration order.
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordFields<R>::fields);
}

// Calls f(field) for the field at declaration position `index`.
template <class R, class F>
constexpr void visit_field_at(std::size_t index, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (f(std::get<I>(RecordFields<R>::fields)), 0) : 0), ...);
    }(std::make_index_sequence<field_count_v<R>>{});
}

}  // namespace vorn::detail
