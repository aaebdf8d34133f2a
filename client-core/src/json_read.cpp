/*
 * Turns nlohmann JSON trees into the client's record, enumeration and scalar types, and reports
 * the first failure as an error text in a Result. Each value type has a "kind" struct with a
 * static read function. Kinds nest (optional, list, map, record, enum), so a field's kind mirrors
 * its member's type. Each record has a table of fields in declaration order, built once on first
 * use. read_record uses the object form (fields by name) or the array form (fields by position)
 * depending on the node's JSON type. The public json_read_* templates are instantiated at the end
 * for the listed types only, so a new record needs both a table specialization and an
 * instantiation line here.
 */
#include "vorn/client/json_read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// ---------------------------------------------------------------------------------------------
// Error texts

std::string type_error(const Json& node, std::string_view expected) {
    // The found node's description comes first, then what the kind wanted. For example, a number
    // where a string was wanted reads "invalid type: ..., expected a string".
    return "invalid type: " + describe_node(node) + ", expected " + std::string(expected);
}

std::string value_error(const Json& node, std::string_view expected) {
    // Used when the node has the right JSON type but a value the kind rejects, such as a negative
    // integer read as u64, or a one-word enum object with more than one member.
    return "invalid value: " + describe_node(node) + ", expected " + std::string(expected);
}

std::string length_error(std::size_t found, std::string_view expected) {
    // Used only by the array form of records. found is the array's size, and expected names the
    // wanted count or asks for fewer elements.
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

// Expectation texts for the number kinds, shared by their type and value errors so that both name
// the same target.
constexpr std::string_view kI64 = "i64";
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kF64 = "f64";

// A list reserves room for at most this many bytes of elements before it has read them; a long
// array claims no more memory than its elements really take.
constexpr std::size_t kListReserveBytes = std::size_t{1} << 20;

template <class T>
Err<std::string> pass_on(Result<T>&& failed) {
    // Moves the error text out of a failed Result of one type so it can be returned from a
    // function whose Result holds another type. Every caller here passes a Result it has just
    // found to be failed.
    return err(std::move(failed).error());
}

// ---------------------------------------------------------------------------------------------
// Field kinds: each reads one node into one value type, with its own expectation text.

struct TextKind {
    using Value = std::string;
    static Result<Value> read(const Json& node) {
        // Only a JSON string is accepted and nothing is converted. A null reaches this kind as a
        // type error unless OptionalKind wraps it.
        if (const auto* s = node.get_ptr<const Json::string_t*>()) return *s;
        return err(type_error(node, "a string"));
    }
};

struct BoolKind {
    using Value = bool;
    static Result<Value> read(const Json& node) {
        // Only a JSON boolean is accepted; 0, 1 and the string "true" are type errors.
        if (const auto* b = node.get_ptr<const Json::boolean_t*>()) return *b;
        return err(type_error(node, "a boolean"));
    }
};

// nlohmann's get_ptr for its signed integer type also answers for unsigned values, so the
// number kinds look at the node's type first.
std::int64_t signed_value(const Json& node) {
    // Dereferences without a check, so callers must first see number_integer in node.type(), as
    // the switches below do.
    return *node.get_ptr<const Json::number_integer_t*>();
}
std::uint64_t unsigned_value(const Json& node) {
    // Same precondition as above: node.type() must be number_unsigned.
    return *node.get_ptr<const Json::number_unsigned_t*>();
}

struct I64Kind {
    using Value = std::int64_t;
    static Result<Value> read(const Json& node) {
        // Dispatches on the stored type rather than on get_ptr, per the note above. Floats, even
        // whole ones like 3.0, fall through to the type error.
        switch (node.type()) {
            case Json::value_t::number_integer:
                return signed_value(node);
            case Json::value_t::number_unsigned:
                // Values above the signed maximum are value errors: 9223372036854775807 reads, but
                // 9223372036854775808 does not.
                if (unsigned_value(node) >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    return err(value_error(node, kI64));
                }
                return static_cast<std::int64_t>(unsigned_value(node));
            default:
                return err(type_error(node, kI64));
        }
    }
};

struct U64Kind {
    using Value = std::uint64_t;
    static Result<Value> read(const Json& node) {
        switch (node.type()) {
            case Json::value_t::number_unsigned:
                // Non-negative parsed integers arrive as unsigned and are taken unchanged.
                return unsigned_value(node);
            case Json::value_t::number_integer:
                // The parser holds only negative integers as signed; a tree built in code may
                // hold any integer so.
                if (signed_value(node) < 0) return err(value_error(node, kU64));
                return static_cast<std::uint64_t>(signed_value(node));
            default:
                // Floats, including whole ones such as 2.0, are type errors, as are strings
                // holding digits.
                return err(type_error(node, kU64));
        }
    }
};

struct F64Kind {
    using Value = double;
    static Result<Value> read(const Json& node) {
        // Every JSON number is accepted. Integers become doubles, so above 2^53 they round:
        // 9007199254740993 reads as 9007199254740992.
        switch (node.type()) {
            case Json::value_t::number_float:
                return *node.get_ptr<const Json::number_float_t*>();
            case Json::value_t::number_unsigned:
                return static_cast<double>(unsigned_value(node));
            case Json::value_t::number_integer:
                return static_cast<double>(signed_value(node));
            default:
                return err(type_error(node, kF64));
        }
    }
};

struct UuidKind {
    using Value = Uuid;
    static Result<Value> read(const Json& node) {
        // There are two failure texts. A non-string is a type error, while a string that
        // parse_uuid rejects carries parse_uuid's own text after the prefix.
        const auto* s = node.get_ptr<const Json::string_t*>();
        if (!s) return err(type_error(node, "a formatted UUID string"));
        auto id = parse_uuid(*s);
        if (!id) return err("UUID parsing failed: " + id.error());
        return std::move(id).value();
    }
};

template <class K>
struct OptionalKind {
    using Value = std::optional<typename K::Value>;
    static Result<Value> read(const Json& node) {
        // Null means none and never reaches K. For example, OptionalKind<U64Kind> gives none for
        // null, 5 for 5, and a type error for "5".
        if (node.is_null()) return Value{};
        auto inner = K::read(node);
        if (!inner) return pass_on(std::move(inner));
        return Value{std::move(inner).value()};
    }
};

template <class K>
struct ListKind {
    using Value = std::vector<typename K::Value>;
    static Result<Value> read(const Json& node) {
        // Only a JSON array is accepted; an object is never taken as a list.
        const auto* array = node.get_ptr<const Json::array_t*>();
        if (!array) return err(type_error(node, "a sequence"));
        Value out;
        // Caps the up-front reservation by element size, at a minimum of one element. For a
        // 32-byte element the cap is 1048576 / 32 = 32768, so a 100-element array reserves 100
        // while a million-element array reserves 32768 and grows only as elements parse.
        constexpr std::size_t kMaxReserve =
            std::max<std::size_t>(1, kListReserveBytes / sizeof(typename K::Value));
        out.reserve(std::min(array->size(), kMaxReserve));
        for (const Json& element : *array) {
            auto item = K::read(element);
            // The first failing element ends the read. Its error text carries no index, and the
            // elements already read are dropped with out.
            if (!item) return pass_on(std::move(item));
            out.push_back(std::move(item).value());
        }
        return out;
    }
};

template <class K>
struct MapKind {
    using Value = std::map<std::string, typename K::Value>;
    static Result<Value> read(const Json& node) {
        // JSON keys are always strings, so only the member values go through K.
        const auto* object = node.get_ptr<const Json::object_t*>();
        if (!object) return err(type_error(node, "a map"));
        Value out;
        for (const auto& [key, member] : *object) {
            auto item = K::read(member);
            if (!item) return pass_on(std::move(item));
            // The end hint fits because the source object iterates in ascending key order, which
            // is also the order std::map keeps, so each insert lands at the back. Keys are unique
            // in the source, so none is lost.
            out.emplace_hint(out.end(), key, std::move(item).value());
        }
        return out;
    }
};

// Declared ahead so that RecordKind can name it before the tables exist. Records nest, as
// ServerInfo holds DiskInfo.
template <class R>
Result<R> read_record(const Json& node);

template <class R>
struct RecordKind {
    using Value = R;
    // Delegates to the record's table, so any R used here needs a record_table specialization.
    static Result<Value> read(const Json& node) { return read_record<R>(node); }
};

// Declared ahead for EnumKind; E needs an EnumWords specialization.
template <class E>
Result<E> read_enum(const Json& node);

template <class E>
struct EnumKind {
    using Value = E;
    static Result<Value> read(const Json& node) { return read_enum<E>(node); }
};

// ---------------------------------------------------------------------------------------------
// Enumerations: their words in declaration order.

template <class E>
struct EnumWords;

// Each list must follow its enumeration's declaration order, with the enumerators numbered from
// zero, because enum_from_word casts the list index straight to the enum value. Reordering either
// side maps words to different values without any error.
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

template <class E>
std::string expected_words() {
    const auto& words = EnumWords<E>::words;
    // Two words read as "`static` or `stream`". Three or more read as "one of `full`, `source`,
    // `binaries`".
    if (words.size() == 2) {
        return "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
    }
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += "`" + std::string(words[i]) + "`";
    }
    return out;
}

template <class E>
Result<E> enum_from_word(std::string_view word) {
    const auto& words = EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Matching is exact and case-sensitive, so "Full" or " full" is an unknown variant.
        if (words[i] == word) return static_cast<E>(i);
    }
    // For example, "mirror" read as DepotType gives "unknown variant `mirror`, expected `static`
    // or `stream`".
    return err("unknown variant `" + std::string(word) + "`, expected " + expected_words<E>());
}

// A word as a string, or an object of one member whose key is the word and whose value is null.
template <class E>
Result<E> read_enum(const Json& node) {
    if (const auto* word = node.get_ptr<const Json::string_t*>()) return enum_from_word<E>(*word);
    if (const auto* object = node.get_ptr<const Json::object_t*>()) {
        // An empty object and one with two or more members both fail here, before any key is
        // looked at.
        if (object->size() != 1) return err(value_error(node, "map with a single key"));
        const auto& [key, member] = *object->begin();
        // The key is checked before the member, so {"bogus": 1} reports the unknown variant, while
        // {"full": null} reads as the first SyncScope word.
        auto value = enum_from_word<E>(key);
        if (!value) return value;
        // Any non-null member is refused, even false or an empty object.
        if (!member.is_null()) return err(type_error(member, "unit"));
        return value;
    }
    // Numbers, booleans, arrays and null all land here.
    return err(type_error(node, "string or map"));
}

// ---------------------------------------------------------------------------------------------
// Records: one table of fields per record, in declaration order.

enum class Presence {
    Required,   // must be there; null only where the kind takes it
    Optional,   // may be absent in the object form (none); its array element must be there
    Defaulted,  // may be absent in the object form and left off the end of the array form
};

template <class R>
struct Field {
    // Compared exactly against object keys in the object form. The array form uses position
    // instead.
    std::string_view name;
    // Decides only what happens when the field is absent. Whether null is accepted is up to the
    // kind inside read.
    Presence presence;
    // Reads node and stores the result in the matching member of into. field() builds it from a
    // capture-free lambda.
    Result<Unit> (*read)(const Json& node, R& into);
};

template <class M>
struct MemberPointer;
// Splits a pointer-to-data-member type T R::* into the record R and the member type T, so that
// field() can infer both from the pointer alone.
template <class R, class T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};

// Member is a template argument, so the lambda needs no capture and converts to the plain function
// pointer that Field::read holds.
template <class Kind, auto Member>
Field<typename MemberPointer<decltype(Member)>::Record> field(std::string_view name,
                                                              Presence presence) {
    using Pointer = MemberPointer<decltype(Member)>;
    // Rejects at compile time a kind that does not fit the member, e.g. TextKind on a bool member
    // or OptText on a plain std::string.
    static_assert(std::is_same_v<typename Kind::Value, typename Pointer::Type>,
                  "the field's kind must read the member's type");
    return {name, presence, [](const Json& node, typename Pointer::Record& into) -> Result<Unit> {
                auto value = Kind::read(node);
                if (!value) return pass_on(std::move(value));
                // Assigns only after a successful read; a failing field returns before touching
                // the member.
                into.*Member = std::move(value).value();
                return Unit{};
            }};
}

// A record's description in errors and its fields. A field that is absent keeps the value that
// the record's declaration gives it: none for optional fields, the default for defaulted ones.
template <class R>
struct RecordTable {
    // Used as the expectation in type errors and in the array form's length errors.
    std::string_view type_name;  // "struct User"
    // This order is the array form's positional order and the order in which missing fields are
    // checked.
    std::vector<Field<R>> fields;
};

// Only declared. Each record type gets an explicit specialization below, and reading a type
// without one fails to link.
template <class R>
const RecordTable<R>& record_table();

// Short names so that the tables below read as kind, member, name and presence.
constexpr auto Required = Presence::Required;
constexpr auto Optional = Presence::Optional;
constexpr auto Defaulted = Presence::Defaulted;
using OptText = OptionalKind<TextKind>;
using TextList = ListKind<TextKind>;

template <>
const RecordTable<User>& record_table<User>() {
    // Function-local static, initialized once on first call (thread-safe under C++11 rules) and
    // kept for the life of the program, like every table below.
    static const RecordTable<User> table{
        "struct User",
        {
            field<UuidKind, &User::id>("id", Required),
            field<TextKind, &User::email>("email", Required),
            field<TextKind, &User::display_name>("display_name", Required),
            field<EnumKind<UserStatus>, &User::status>("status", Required),
        }};
    return table;
}

template <>
const RecordTable<Group>& record_table<Group>() {
    // sync_scope is Defaulted: when it is absent from an object, or the array has only two
    // elements, it keeps the value from Group's declaration.
    static const RecordTable<Group> table{
        "struct Group",
        {
            field<UuidKind, &Group::id>("id", Required),
            field<TextKind, &Group::name>("name", Required),
            field<EnumKind<SyncScope>, &Group::sync_scope>("sync_scope", Defaulted),
        }};
    return table;
}

template <>
const RecordTable<Depot>& record_table<Depot>() {
    // Both trailing fields are Defaulted, so arrays of 2, 3 or 4 elements are accepted, and
    // vorn_repo may also be null.
    static const RecordTable<Depot> table{
        "struct Depot",
        {
            field<UuidKind, &Depot::id>("id", Required),
            field<TextKind, &Depot::name>("name", Required),
            field<EnumKind<DepotType>, &Depot::depot_type>("depot_type", Defaulted),
            field<OptText, &Depot::vorn_repo>("vorn_repo", Defaulted),
        }};
    return table;
}

template <>
const RecordTable<PermissionInfo>& record_table<PermissionInfo>() {
    // path and deny are Defaulted. A null deny is still a type error, because BoolKind is not
    // wrapped in OptionalKind.
    static const RecordTable<PermissionInfo> table{
        "struct PermissionInfo",
        {
            field<UuidKind, &PermissionInfo::id>("id", Required),
            field<TextKind, &PermissionInfo::principal_kind>("principal_kind", Required),
            field<UuidKind, &PermissionInfo::principal_id>("principal_id", Required),
            field<UuidKind, &PermissionInfo::depot>("depot", Required),
            field<TextKind, &PermissionInfo::level>("level", Required),
            field<OptText, &PermissionInfo::path>("path", Defaulted),
            field<BoolKind, &PermissionInfo::deny>("deny", Defaulted),
        }};
    return table;
}

template <>
const RecordTable<Trigger>& record_table<Trigger>() {
    // depot and path_glob are Optional, so an object may omit them or give null. An array must
    // still hold all nine elements, with null in those two places.
    static const RecordTable<Trigger> table{
        "struct Trigger",
        {
            field<UuidKind, &Trigger::id>("id", Required),
            field<TextKind, &Trigger::name>("name", Required),
            field<TextKind, &Trigger::event>("event", Required),
            field<OptText, &Trigger::depot>("depot", Optional),
            field<OptText, &Trigger::path_glob>("path_glob", Optional),
            field<TextKind, &Trigger::action>("action", Required),
            field<BoolKind, &Trigger::enabled>("enabled", Required),
            field<TextKind, &Trigger::created_by>("created_by", Required),
            field<I64Kind, &Trigger::created_at>("created_at", Required),
        }};
    return table;
}

template <>
const RecordTable<Registration>& record_table<Registration>() {
    // created_ip is Optional rather than Defaulted, so the array form needs all four elements even
    // though an object may omit it.
    static const RecordTable<Registration> table{
        "struct Registration",
        {
            field<UuidKind, &Registration::id>("id", Required),
            field<TextKind, &Registration::email>("email", Required),
            field<TextKind, &Registration::display_name>("display_name", Required),
            field<OptText, &Registration::created_ip>("created_ip", Optional),
        }};
    return table;
}

template <>
const RecordTable<DeniedIp>& record_table<DeniedIp>() {
    // reason sits between two Required fields, so its array form always needs exactly three
    // elements.
    static const RecordTable<DeniedIp> table{
        "struct DeniedIp",
        {
            field<TextKind, &DeniedIp::ip>("ip", Required),
            field<OptText, &DeniedIp::reason>("reason", Optional),
            field<I64Kind, &DeniedIp::denied_at>("denied_at", Required),
        }};
    return table;
}

template <>
const RecordTable<AuditRow>& record_table<AuditRow>() {
    // The three trailing Optional fields cannot be left off an array; only Defaulted fields may be
    // dropped from the end.
    static const RecordTable<AuditRow> table{
        "struct AuditRow",
        {
            field<I64Kind, &AuditRow::ts>("ts", Required),
            field<TextKind, &AuditRow::actor>("actor", Required),
            field<TextKind, &AuditRow::action>("action", Required),
            field<OptText, &AuditRow::target>("target", Optional),
            field<OptText, &AuditRow::detail>("detail", Optional),
            field<OptText, &AuditRow::ip>("ip", Optional),
        }};
    return table;
}

template <>
const RecordTable<ServiceToken>& record_table<ServiceToken>() {
    // Every field is Required: objects must carry all four names, and arrays must have exactly
    // four elements.
    static const RecordTable<ServiceToken> table{
        "struct ServiceToken",
        {
            field<TextKind, &ServiceToken::id>("id", Required),
            field<TextKind, &ServiceToken::name>("name", Required),
            field<TextKind, &ServiceToken::token>("token", Required),
            field<I64Kind, &ServiceToken::expires_at>("expires_at", Required),
        }};
    return table;
}

template <>
const RecordTable<ServiceTokenRow>& record_table<ServiceTokenRow>() {
    static const RecordTable<ServiceTokenRow> table{
        "struct ServiceTokenRow",
        {
            field<TextKind, &ServiceTokenRow::id>("id", Required),
            field<TextKind, &ServiceTokenRow::name>("name", Required),
            field<TextKind, &ServiceTokenRow::created_by>("created_by", Required),
            field<I64Kind, &ServiceTokenRow::created_at>("created_at", Required),
            field<I64Kind, &ServiceTokenRow::expires_at>("expires_at", Required),
            field<BoolKind, &ServiceTokenRow::revoked>("revoked", Required),
        }};
    return table;
}

template <>
const RecordTable<DiskInfo>& record_table<DiskInfo>() {
    // These are U64Kind fields, so a negative count is a value error and a float such as 1.5e9 is
    // a type error.
    static const RecordTable<DiskInfo> table{
        "struct DiskInfo",
        {
            field<U64Kind, &DiskInfo::total>("total", Required),
            field<U64Kind, &DiskInfo::free>("free", Required),
            field<U64Kind, &DiskInfo::used>("used", Required),
            field<TextKind, &DiskInfo::mount>("mount", Required),
        }};
    return table;
}

template <>
const RecordTable<ServerInfo>& record_table<ServerInfo>() {
    // disk may be absent or null, or a nested DiskInfo in either the object form or the array
    // form.
    static const RecordTable<ServerInfo> table{
        "struct ServerInfo",
        {
            field<TextKind, &ServerInfo::version>("version", Required),
            field<U64Kind, &ServerInfo::uptime_secs>("uptime_secs", Required),
            field<TextKind, &ServerInfo::hostname>("hostname", Required),
            field<OptionalKind<RecordKind<DiskInfo>>, &ServerInfo::disk>("disk", Optional),
        }};
    return table;
}

template <>
const RecordTable<SharedStores>& record_table<SharedStores>() {
    // Only one field, so a wrong-length array reads "expected struct SharedStores with 1 element".
    static const RecordTable<SharedStores> table{
        "struct SharedStores",
        {
            field<TextKind, &SharedStores::output>("output", Required),
        }};
    return table;
}

template <>
const RecordTable<VornAuthConfig>& record_table<VornAuthConfig>() {
    using A = VornAuthConfig;
    // The list fields must be arrays of strings; a single string there is a type error expecting a
    // sequence.
    static const RecordTable<A> table{
        "struct VornAuthConfig",
        {
            field<TextList, &A::jwt_issuer>("jwt_issuer", Required),
            field<TextList, &A::jwt_audience>("jwt_audience", Required),
            field<TextKind, &A::jwks_endpoint>("jwks_endpoint", Required),
            field<TextKind, &A::permission_claim>("permission_claim", Required),
            field<TextKind, &A::resource_claim>("resource_claim", Required),
            field<TextKind, &A::resource_id_claim>("resource_id_claim", Required),
            field<TextKind, &A::resource_id_template>("resource_id_template", Required),
            field<TextKind, &A::resource_wildcard>("resource_wildcard", Required),
            field<TextKind, &A::identity_claim>("identity_claim", Required),
            field<TextKind, &A::baseline_access>("baseline_access", Required),
        }};
    return table;
}

template <>
const RecordTable<VornTuningConfig>& record_table<VornTuningConfig>() {
    using T = VornTuningConfig;
    using OptU64 = OptionalKind<U64Kind>;
    using OptBoolMap = OptionalKind<MapKind<BoolKind>>;
    using OptTimeoutMap = OptionalKind<MapKind<OptionalKind<U64Kind>>>;
    // forwarded_timeouts maps names to a u64 or null, so {"a": null} keeps key a with no value.
    // public_services, unlike forwarded_rpcs, must be present as an object.
    static const RecordTable<T> table{
        "struct VornTuningConfig",
        {
            field<OptU64, &T::quic_stream_message_limit>("quic_stream_message_limit", Optional),
            field<OptU64, &T::quic_connection_inflight_limit>("quic_connection_inflight_limit",
                                                               Optional),
            field<OptU64, &T::quic_permit_timeout_ms>("quic_permit_timeout_ms", Optional),
            field<OptU64, &T::quic_internal_stream_message_limit>(
                "quic_internal_stream_message_limit", Optional),
            field<OptU64, &T::quic_internal_connection_inflight_limit>(
                "quic_internal_connection_inflight_limit", Optional),
            field<OptU64, &T::quic_internal_permit_timeout_ms>("quic_internal_permit_timeout_ms",
                                                                Optional),
            field<TextList, &T::presigned_url_extra_content_types>(
                "presigned_url_extra_content_types", Required),
            field<TextList, &T::presigned_url_denied_content_types>(
                "presigned_url_denied_content_types", Required),
            field<MapKind<BoolKind>, &T::public_services>("public_services", Required),
            field<OptBoolMap, &T::forwarded_rpcs>("forwarded_rpcs", Optional),
            field<OptTimeoutMap, &T::forwarded_timeouts>("forwarded_timeouts", Optional),
            field<TextList, &T::user_agent_patterns>("user_agent_patterns", Required),
            field<F64Kind, &T::unknown_user_agent_sample_rate>("unknown_user_agent_sample_rate",
                                                                Required),
            field<TextKind, &T::lock_store_mode>("lock_store_mode", Required),
        }};
    return table;
}

template <>
const RecordTable<VornServerStatus>& record_table<VornServerStatus>() {
    using S = VornServerStatus;
    // auth and tuning nest whole records, each read in its own object or array form. An error
    // inside them is passed up with only the inner text.
    static const RecordTable<S> table{
        "struct VornServerStatus",
        {
            field<TextKind, &S::version>("version", Required),
            field<BoolKind, &S::active>("active", Required),
            field<BoolKind, &S::online>("online", Required),
            field<TextKind, &S::config_revision>("config_revision", Required),
            field<RecordKind<VornAuthConfig>, &S::auth>("auth", Required),
            field<RecordKind<VornTuningConfig>, &S::tuning>("tuning", Required),
        }};
    return table;
}

// The object form: members in the tree's (ascending key) order, the first bad one ends the
// reading; then the fields not seen, in declaration order.
template <class R>
Result<R> read_object(const RecordTable<R>& table, const Json::object_t& object) {
    // Value-initialized, so fields that are never read keep the defaults from R's declaration.
    R record{};
    // Tracks by table index which fields had a member. Object keys that match no field are skipped
    // without error.
    std::vector<bool> seen(table.fields.size(), false);
    for (const auto& [key, member] : object) {
        // Linear search through the fields for each member; the break stops at the first field
        // with that name.
        for (std::size_t i = 0; i < table.fields.size(); ++i) {
            const Field<R>& f = table.fields[i];
            if (f.name != key) continue;
            seen[i] = true;
            auto read = f.read(member, record);
            // A bad member ends the read at once, before missing fields are checked. For example,
            // a User whose email is a number reports the type error even if status is also absent.
            if (!read) return pass_on(std::move(read));
            break;
        }
    }
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        // Optional and Defaulted fields may be absent. The first missing Required field in
        // declaration order is named, e.g. "missing field `id`".
        if (!seen[i] && table.fields[i].presence == Presence::Required) {
            return err("missing field `" + std::string(table.fields[i].name) + "`");
        }
    }
    return record;
}

std::string length_text(std::string_view type_name, std::size_t fields) {
    // For example, ("struct Depot", 4) gives "struct Depot with 4 elements", and a count of 1
    // gives the singular "element".
    return std::string(type_name) + " with " + std::to_string(fields) +
           (fields == 1 ? " element" : " elements");
}

// The array form: fields by position; defaulted fields may be left off the end.
template <class R>
Result<R> read_array(const RecordTable<R>& table, const Json::array_t& array) {
    R record{};
    // Walks the table rather than the array, so position i is always read into field i.
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const Field<R>& f = table.fields[i];
        // Past the end of the array, a Defaulted field is skipped and the loop goes on, so any
        // later non-Defaulted field still fails. For Depot, [id, name] reads, but [id] gives
        // "invalid length 1, expected struct Depot with 4 elements".
        if (i >= array.size()) {
            if (f.presence == Presence::Defaulted) continue;
            return err(length_error(array.size(), length_text(table.type_name, table.fields.size())));
        }
        auto read = f.read(array[i], record);
        if (!read) return pass_on(std::move(read));
    }
    // Checked only after every field has been read, so a bad element is reported before any
    // surplus. [id, name, type, repo, extra] for Depot gives "invalid length 5, expected fewer
    // elements in array".
    if (array.size() > table.fields.size()) {
        return err(length_error(array.size(), "fewer elements in array"));
    }
    return record;
}

template <class R>
Result<R> read_record(const Json& node) {
    const RecordTable<R>& table = record_table<R>();
    // The node's JSON type picks the form. Any other node, null included, is a type error
    // expecting the table's type_name.
    if (const auto* object = node.get_ptr<const Json::object_t*>()) return read_object(table, *object);
    if (const auto* array = node.get_ptr<const Json::array_t*>()) return read_array(table, *array);
    return err(type_error(node, table.type_name));
}

// Chooses the element kind for json_read_list: RecordKind for record types and TextKind for
// std::string.
template <class T>
struct ListElement {
    using Kind = RecordKind<T>;
};
template <>
struct ListElement<std::string> {
    using Kind = TextKind;
};

}  // namespace

template <class R>
Result<R> json_read_record(const Json& node) {
    // Public entry point. Either form is accepted at the top level and within nested records.
    return read_record<R>(node);
}

template <class R>
Result<std::vector<R>> json_read_list(const Json& node) {
    // Reads an array whose elements each use the object or array form on their own; the first bad
    // element fails the whole list.
    return ListKind<typename ListElement<R>::Kind>::read(node);
}

template <class E>
Result<E> json_read_enum(const Json& node) {
    // Public entry point taking either the bare word or the one-member object form.
    return read_enum<E>(node);
}

// The templates are defined only in this file, so these are the record types that callers can link
// against. Each one needs its record_table specialization above.
template Result<User> json_read_record<User>(const Json&);
template Result<Group> json_read_record<Group>(const Json&);
template Result<Depot> json_read_record<Depot>(const Json&);
template Result<PermissionInfo> json_read_record<PermissionInfo>(const Json&);
template Result<Trigger> json_read_record<Trigger>(const Json&);
template Result<Registration> json_read_record<Registration>(const Json&);
template Result<DeniedIp> json_read_record<DeniedIp>(const Json&);
template Result<AuditRow> json_read_record<AuditRow>(const Json&);
template Result<ServiceToken> json_read_record<ServiceToken>(const Json&);
template Result<ServiceTokenRow> json_read_record<ServiceTokenRow>(const Json&);
template Result<DiskInfo> json_read_record<DiskInfo>(const Json&);
template Result<ServerInfo> json_read_record<ServerInfo>(const Json&);
template Result<SharedStores> json_read_record<SharedStores>(const Json&);
template Result<VornAuthConfig> json_read_record<VornAuthConfig>(const Json&);
template Result<VornTuningConfig> json_read_record<VornTuningConfig>(const Json&);
template Result<VornServerStatus> json_read_record<VornServerStatus>(const Json&);

// List readers are instantiated for these element types only.
template Result<std::vector<User>> json_read_list<User>(const Json&);
template Result<std::vector<Group>> json_read_list<Group>(const Json&);
template Result<std::vector<Depot>> json_read_list<Depot>(const Json&);
template Result<std::vector<Trigger>> json_read_list<Trigger>(const Json&);
template Result<std::vector<AuditRow>> json_read_list<AuditRow>(const Json&);
template Result<std::vector<DeniedIp>> json_read_list<DeniedIp>(const Json&);
template Result<std::vector<PermissionInfo>> json_read_list<PermissionInfo>(const Json&);
template Result<std::vector<Registration>> json_read_list<Registration>(const Json&);
template Result<std::vector<ServiceTokenRow>> json_read_list<ServiceTokenRow>(const Json&);
template Result<std::vector<std::string>> json_read_list<std::string>(const Json&);

// Enum readers exist only for the types with EnumWords specializations.
template Result<UserStatus> json_read_enum<UserStatus>(const Json&);
template Result<DepotType> json_read_enum<DepotType>(const Json&);
template Result<SyncScope> json_read_enum<SyncScope>(const Json&);

// Scalar readers for a single node, following the same rules as the kinds used inside records.
Result<std::string> json_read_string(const Json& node) { return TextKind::read(node); }
Result<bool> json_read_bool(const Json& node) { return BoolKind::read(node); }
Result<std::int64_t> json_read_i64(const Json& node) { return I64Kind::read(node); }
Result<std::uint64_t> json_read_u64(const Json& node) { return U64Kind::read(node); }
Result<double> json_read_f64(const Json& node) { return F64Kind::read(node); }
Result<Uuid> json_read_uuid(const Json& node) { return UuidKind::read(node); }

}  // namespace vorn
