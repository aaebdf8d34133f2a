#pragma once
// The fields of every record, described once: each record's JSON keys with the members they
// name and their presence rule, in declaration order, and the record's name in error texts.
// The readers and the writers both walk these tables (replies in declaration order, request
// bodies in ascending key order through `sorted_field_order`), so they can never disagree
// about which keys a record has.
#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorn/client/records.hpp"

namespace vorn::client::detail {

// The shapes a record member can take, for the readers and the writer.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};

enum class Presence {
    Required,   // must be there; null only where the member's type takes it
    Optional,   // may be absent in the object form (none); its array element must be there
    Defaulted,  // may be absent in the object form and left off the end of the array form
};

// A field that is absent keeps the value that the record's declaration gives it: none for
// optional fields, the default for defaulted ones.
template <class R, class T>
struct Field {
    using Type = T;
    std::string_view key;
    T R::*member;
    Presence presence;
};

template <class R, class T>
Field(std::string_view, T R::*, Presence) -> Field<R, T>;

// Specialised for every record type below: `name` is the record as error texts describe it,
// `fields` a tuple of Field in declaration order.
template <class R>
struct RecordFields {
    static constexpr bool is_record = false;
};

template <class R>
inline constexpr bool is_record_v = RecordFields<R>::is_record;

#define VORN_RECORD_FIELDS(Record, description, ...)                 \
    template <>                                                      \
    struct RecordFields<Record> {                                    \
        using Self = Record;                                         \
        static constexpr bool is_record = true;                      \
        static constexpr std::string_view name = description;        \
        static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
    }

#define VORN_FIELD(member, presence)                                 \
    Field {                                                          \
        std::string_view{#member}, &Self::member, Presence::presence \
    }

VORN_RECORD_FIELDS(User, "struct User", VORN_FIELD(id, Required), VORN_FIELD(email, Required),
                   VORN_FIELD(display_name, Required), VORN_FIELD(status, Required));

VORN_RECORD_FIELDS(Group, "struct Group", VORN_FIELD(id, Required), VORN_FIELD(name, Required),
                   VORN_FIELD(sync_scope, Defaulted));

VORN_RECORD_FIELDS(Depot, "struct Depot", VORN_FIELD(id, Required), VORN_FIELD(name, Required),
                   VORN_FIELD(depot_type, Defaulted), VORN_FIELD(vorn_repo, Defaulted));

VORN_RECORD_FIELDS(PermissionInfo, "struct PermissionInfo", VORN_FIELD(id, Required),
                   VORN_FIELD(principal_kind, Required), VORN_FIELD(principal_id, Required),
                   VORN_FIELD(depot, Required), VORN_FIELD(level, Required),
                   VORN_FIELD(path, Defaulted), VORN_FIELD(deny, Defaulted));

VORN_RECORD_FIELDS(Trigger, "struct Trigger", VORN_FIELD(id, Required), VORN_FIELD(name, Required),
                   VORN_FIELD(event, Required), VORN_FIELD(depot, Optional),
                   VORN_FIELD(path_glob, Optional), VORN_FIELD(action, Required),
                   VORN_FIELD(enabled, Required), VORN_FIELD(created_by, Required),
                   VORN_FIELD(created_at, Required));

VORN_RECORD_FIELDS(Registration, "struct Registration", VORN_FIELD(id, Required),
                   VORN_FIELD(email, Required), VORN_FIELD(display_name, Required),
                   VORN_FIELD(created_ip, Optional));

VORN_RECORD_FIELDS(DeniedIp, "struct DeniedIp", VORN_FIELD(ip, Required),
                   VORN_FIELD(reason, Optional), VORN_FIELD(denied_at, Required));

VORN_RECORD_FIELDS(AuditRow, "struct AuditRow", VORN_FIELD(ts, Required),
                   VORN_FIELD(actor, Required), VORN_FIELD(action, Required),
                   VORN_FIELD(target, Optional), VORN_FIELD(detail, Optional),
                   VORN_FIELD(ip, Optional));

VORN_RECORD_FIELDS(ServiceToken, "struct ServiceToken", VORN_FIELD(id, Required),
                   VORN_FIELD(name, Required), VORN_FIELD(token, Required),
                   VORN_FIELD(expires_at, Required));

VORN_RECORD_FIELDS(ServiceTokenRow, "struct ServiceTokenRow", VORN_FIELD(id, Required),
                   VORN_FIELD(name, Required), VORN_FIELD(created_by, Required),
                   VORN_FIELD(created_at, Required), VORN_FIELD(expires_at, Required),
                   VORN_FIELD(revoked, Required));

VORN_RECORD_FIELDS(DiskInfo, "struct DiskInfo", VORN_FIELD(total, Required),
                   VORN_FIELD(free, Required), VORN_FIELD(used, Required),
                   VORN_FIELD(mount, Required));

VORN_RECORD_FIELDS(ServerInfo, "struct ServerInfo", VORN_FIELD(version, Required),
                   VORN_FIELD(uptime_secs, Required), VORN_FIELD(hostname, Required),
                   VORN_FIELD(disk, Optional));

VORN_RECORD_FIELDS(SharedStores, "struct SharedStores", VORN_FIELD(output, Required));

VORN_RECORD_FIELDS(VornAuthConfig, "struct VornAuthConfig", VORN_FIELD(jwt_issuer, Required),
                   VORN_FIELD(jwt_audience, Required), VORN_FIELD(jwks_endpoint, Required),
                   VORN_FIELD(permission_claim, Required), VORN_FIELD(resource_claim, Required),
                   VORN_FIELD(resource_id_claim, Required),
                   VORN_FIELD(resource_id_template, Required),
                   VORN_FIELD(resource_wildcard, Required), VORN_FIELD(identity_claim, Required),
                   VORN_FIELD(baseline_access, Required));

VORN_RECORD_FIELDS(VornTuningConfig, "struct VornTuningConfig",
                   VORN_FIELD(quic_stream_message_limit, Optional),
                   VORN_FIELD(quic_connection_inflight_limit, Optional),
                   VORN_FIELD(quic_permit_timeout_ms, Optional),
                   VORN_FIELD(quic_internal_stream_message_limit, Optional),
                   VORN_FIELD(quic_internal_connection_inflight_limit, Optional),
                   VORN_FIELD(quic_internal_permit_timeout_ms, Optional),
                   VORN_FIELD(presigned_url_extra_content_types, Required),
                   VORN_FIELD(presigned_url_denied_content_types, Required),
                   VORN_FIELD(public_services, Required), VORN_FIELD(forwarded_rpcs, Optional),
                   VORN_FIELD(forwarded_timeouts, Optional),
                   VORN_FIELD(user_agent_patterns, Required),
                   VORN_FIELD(unknown_user_agent_sample_rate, Required),
                   VORN_FIELD(lock_store_mode, Required));

VORN_RECORD_FIELDS(VornServerStatus, "struct VornServerStatus", VORN_FIELD(version, Required),
                   VORN_FIELD(active, Required), VORN_FIELD(online, Required),
                   VORN_FIELD(config_revision, Required), VORN_FIELD(auth, Required),
                   VORN_FIELD(tuning, Required));

#undef VORN_FIELD
#undef VORN_RECORD_FIELDS

// The records that replies carry alone, and those that they carry as lists: X(Record) for each.
// The reply writers and the fast reader are defined for these.
#define VORN_REPLY_RECORDS(X) \
    X(User)                   \
    X(Depot)                  \
    X(Trigger)                \
    X(ServiceToken)           \
    X(ServerInfo)             \
    X(SharedStores)           \
    X(VornServerStatus)
#define VORN_LISTED_RECORDS(X) \
    X(User)                    \
    X(Group)                   \
    X(Depot)                   \
    X(PermissionInfo)          \
    X(Trigger)                 \
    X(Registration)            \
    X(DeniedIp)                \
    X(AuditRow)                \
    X(ServiceTokenRow)

// The words of each enumeration, in the order of its values.
template <class E>
struct EnumWords;

template <>
struct EnumWords<UserStatus> {
    static constexpr std::array<std::string_view, 4> words{"active", "pending", "disabled",
                                                           "denied"};
};
template <>
struct EnumWords<DepotType> {
    static constexpr std::array<std::string_view, 2> words{"static", "stream"};
};
template <>
struct EnumWords<SyncScope> {
    static constexpr std::array<std::string_view, 3> words{"full", "source", "binaries"};
};

// The word of an enumeration value; empty for a number that is not one of its values.
template <class E>
constexpr std::string_view enum_word(E value) {
    const auto& words = EnumWords<E>::words;
    auto index = static_cast<std::size_t>(value);
    return index < words.size() ? words[index] : std::string_view{};
}

template <class R>
inline constexpr std::size_t field_count_v = std::tuple_size_v<decltype(RecordFields<R>::fields)>;

// The record with the length of its array form, as length errors describe it
// ("struct User with 4 elements").
template <class R>
std::string record_with_length() {
    constexpr std::size_t count = field_count_v<R>;
    return std::string(RecordFields<R>::name) + " with " + std::to_string(count) +
           (count == 1 ? " element" : " elements");
}

template <class R>
constexpr std::array<std::string_view, field_count_v<R>> field_keys() {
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
    constexpr auto keys = field_keys<R>();
    std::array<std::size_t, field_count_v<R>> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}

template <class R>
constexpr bool keys_are_distinct() {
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
    std::apply([&](const auto&... field) { (f(field), ...); }, RecordFields<R>::fields);
}

// Calls f(field) for the field at declaration position `index`.
template <class R, class F>
constexpr void visit_field_at(std::size_t index, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((I == index ? (f(std::get<I>(RecordFields<R>::fields)), 0) : 0), ...);
    }
    (std::make_index_sequence<field_count_v<R>>{});
}

}  // namespace vorn::client::detail
