/*
 * Reads nlohmann-style Json trees into the client's records, lists, enumerations and scalars.
 * KindOf maps each member type to a kind whose static read turns one node into a value or an error
 * text. Records walk their field table from record_fields.hpp in either the object form or the
 * positional array form. json_tree_read_record parses a reply body within a memory limit and reads
 * it. json_tree_read_list checks the text first and then builds each root-array element alone
 * through ListSink, so a long list never exists as one tree; both report TreeReadError, whose flag
 * marks faults of the text apart from errors of the record's shape.
 */
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/describe.hpp"
#include "json/memory.hpp"
#include "json/parse.hpp"
#include "json/record_fields.hpp"
#include "json/tree_read.hpp"
#include "vorn/client/json_read.hpp"

using vorn::base::Err;
using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;

namespace vorn::client {
namespace {

// ---------------------------------------------------------------------------------------------
// Error texts

std::string type_error(const Json& node, std::string_view expected) {
    // Used when the node's JSON type cannot hold the value at all; value_error below is for a type
    // that fits with a value that does not.
    return "invalid type: " + describe_node(node) + ", expected " + std::string(expected);
}

std::string value_error(const Json& node, std::string_view expected) {
    return "invalid value: " + describe_node(node) + ", expected " + std::string(expected);
}

// For a record's array form: a 5-element array against a 4-field record ends as "invalid length 5,
// expected fewer elements in array".
std::string length_error(std::size_t found, std::string_view expected) {
    return "invalid length " + std::to_string(found) + ", expected " + std::string(expected);
}

constexpr std::string_view kI64 = "i64";
constexpr std::string_view kU64 = "u64";
constexpr std::string_view kF64 = "f64";

// `failed` must hold an error; its text is carried over unchanged, so a list or record returns an
// inner element's error as it stands.
template <class T>
Err<std::string> pass_on(Result<T>&& failed) {
    return err(std::move(failed).error());
}

// ---------------------------------------------------------------------------------------------
// Field kinds: each reads one node into one value type, with its own expectation text.

struct TextKind {
    using Value = std::string;
    static Result<Value> read(const Json& node) {
        if (const auto* s = node.get_ptr<const Json::string_t*>()) return *s;
        return err(type_error(node, "a string"));
    }
};

struct BoolKind {
    using Value = bool;
    static Result<Value> read(const Json& node) {
        if (const auto* b = node.get_ptr<const Json::boolean_t*>()) return *b;
        return err(type_error(node, "a boolean"));
    }
};

// nlohmann's get_ptr for its signed integer type also answers for unsigned values, so the
// number kinds look at the node's type first.
std::int64_t signed_value(const Json& node) {
    // Callers switch on node.type() before calling either of these, so the pointer they
    // dereference is never null.
    return *node.get_ptr<const Json::number_integer_t*>();
}
std::uint64_t unsigned_value(const Json& node) {
    return *node.get_ptr<const Json::number_unsigned_t*>();
}

struct I64Kind {
    using Value = std::int64_t;
    static Result<Value> read(const Json& node) {
        switch (node.type()) {
            case Json::value_t::number_integer:
                return signed_value(node);
            case Json::value_t::number_unsigned:
                // An integer above the i64 maximum, e.g. 9223372036854775808, is a value error,
                // not a type error: it is an integer, only out of range.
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
                return unsigned_value(node);
            case Json::value_t::number_integer:
                // The parser holds only negative integers as signed; a tree built in code may
                // hold any integer so.
                if (signed_value(node) < 0) return err(value_error(node, kU64));
                return static_cast<std::uint64_t>(signed_value(node));
            default:
                return err(type_error(node, kU64));
        }
    }
};

struct F64Kind {
    using Value = double;
    static Result<Value> read(const Json& node) {
        switch (node.type()) {
            case Json::value_t::number_float:
                return *node.get_ptr<const Json::number_float_t*>();
            case Json::value_t::number_unsigned:
                // Integers convert even where the double rounds: 2^53 + 1 comes back as 2^53.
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
        const auto* s = node.get_ptr<const Json::string_t*>();
        // Only strings reach parse_uuid; its own error text gets the "UUID parsing failed: "
        // prefix.
        if (!s) return err(type_error(node, "a formatted UUID string"));
        return parse_uuid(*s).transform_error(
            [](std::string&& why) { return "UUID parsing failed: " + why; });
    }
};

template <class K>
struct OptionalKind {
    using Value = std::optional<typename K::Value>;
    static Result<Value> read(const Json& node) {
        // Null is taken as none before the inner kind sees it, so an optional of any kind accepts
        // null, while every other node must satisfy the inner kind.
        if (node.is_null()) return Value{};
        return K::read(node).transform(
            [](typename K::Value&& inner) { return Value{std::move(inner)}; });
    }
};

template <class K>
struct ListKind {
    using Value = std::vector<typename K::Value>;
    static Result<Value> read(const Json& node) {
        const auto* array = node.get_ptr<const Json::array_t*>();
        if (!array) return err(type_error(node, "a sequence"));
        Value out;
        out.reserve(json_memory::list_reserve<typename K::Value>(array->size()));
        for (const Json& element : *array) {
            auto item = K::read(element);
            // The first element that fails ends the whole list with that element's error; the text
            // does not say which element it was.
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
        const auto* object = node.get_ptr<const Json::object_t*>();
        if (!object) return err(type_error(node, "a map"));
        Value out;
        for (const auto& [key, member] : *object) {
            auto item = K::read(member);
            if (!item) return pass_on(std::move(item));
            // The tree's object is walked in ascending key order, the same order as std::map, so
            // each hint at end() is where the key belongs, and its keys cannot repeat.
            out.emplace_hint(out.end(), key, std::move(item).value());
        }
        return out;
    }
};

// Declared ahead so that RecordKind, and with it records nested inside records, can name it before
// the definition further down.
template <class R>
Result<R> read_record(const Json& node);

template <class R>
struct RecordKind {
    using Value = R;
    static Result<Value> read(const Json& node) { return read_record<R>(node); }
};

template <class E>
Result<E> read_enum(const Json& node);

template <class E>
struct EnumKind {
    using Value = E;
    static Result<Value> read(const Json& node) { return read_enum<E>(node); }
};

// ---------------------------------------------------------------------------------------------
// Enumerations

template <class E>
std::string expected_words() {
    // Two words read as "`static` or `stream`"; three or more as "one of `full`, `source`,
    // `binaries`".
    const auto& words = detail::EnumWords<E>::words;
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
    const auto& words = detail::EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The value is the word's index, so the enumeration's values must run 0, 1, 2 in the order
        // of EnumWords: for DepotType "stream" reads as value 1.
        if (words[i] == word) return static_cast<E>(i);
    }
    return err("unknown variant `" + std::string(word) + "`, expected " + expected_words<E>());
}

// A word as a string, or an object of one member whose key is the word and whose value is null.
template <class E>
Result<E> read_enum(const Json& node) {
    if (const auto* word = node.get_ptr<const Json::string_t*>()) return enum_from_word<E>(*word);
    if (const auto* object = node.get_ptr<const Json::object_t*>()) {
        // An object of zero or of two members is refused here before any key is looked at.
        if (object->size() != 1) return err(value_error(node, "map with a single key"));
        const auto& [key, member] = *object->begin();
        // The key is checked before the member, so {"bogus": 1} reports the unknown variant, not
        // the non-null member.
        auto value = enum_from_word<E>(key);
        if (!value) return value;
        if (!member.is_null()) return err(type_error(member, "unit"));
        return value;
    }
    return err(type_error(node, "string or map"));
}

// ---------------------------------------------------------------------------------------------
// The kind that reads each member type.

template <class T>
struct KindOf;
// KindOf has no primary definition, so a member type without a matching specialisation fails to
// compile at kind_of; enumerations and records are picked by trait rather than by name.
template <class T>
using kind_of = typename KindOf<T>::type;

template <>
struct KindOf<std::string> {
    using type = TextKind;
};
template <>
struct KindOf<bool> {
    using type = BoolKind;
};
template <>
struct KindOf<std::int64_t> {
    using type = I64Kind;
};
template <>
struct KindOf<std::uint64_t> {
    using type = U64Kind;
};
template <>
struct KindOf<double> {
    using type = F64Kind;
};
template <>
struct KindOf<Uuid> {
    using type = UuidKind;
};
template <class T>
struct KindOf<std::optional<T>> {
    using type = OptionalKind<kind_of<T>>;
};
template <class T>
struct KindOf<std::vector<T>> {
    using type = ListKind<kind_of<T>>;
};
template <class T>
struct KindOf<std::map<std::string, T>> {
    using type = MapKind<kind_of<T>>;
};
template <class T>
requires std::is_enum_v<T>
struct KindOf<T> {
    using type = EnumKind<T>;
};
template <class T>
requires detail::is_record_v<T>
struct KindOf<T> {
    using type = RecordKind<T>;
};

// ---------------------------------------------------------------------------------------------
// Records: each field of a record's table with the reader of its member.

template <class R>
struct FieldReader {
    std::string_view key;
    detail::Presence presence;
    // Reads the node into this field's member through read_field for the field's position; on
    // failure the member keeps the value it held before.
    Result<Unit> (*read)(const Json& node, R& into);
};

template <class R, std::size_t I>
Result<Unit> read_field(const Json& node, R& into) {
    // The field is a compile-time constant, so Type, the member's declared type, picks the kind
    // that reads it.
    static constexpr auto field = std::get<I>(detail::RecordFields<R>::fields);
    using Type = typename decltype(field)::Type;
    return kind_of<Type>::read(node).transform([&](Type&& value) {
        into.*(field.member) = std::move(value);
        return Unit{};
    });
}

template <class R>
constexpr auto field_readers() {
    // With a repeated key, read_object's scan would stop at the first match and never mark the
    // second field seen, so a required second field would always be reported missing.
    static_assert(detail::keys_are_distinct<R>(), "a record's keys must be distinct");
    // Expands to one FieldReader per tuple index, turning the compile-time tuple into an array
    // that read_object and read_array scan by position.
    return []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldReader<R>, sizeof...(I)>{FieldReader<R>{
            std::get<I>(detail::RecordFields<R>::fields).key,
            std::get<I>(detail::RecordFields<R>::fields).presence, &read_field<R, I>}...};
    }
    (std::make_index_sequence<detail::field_count_v<R>>{});
}

template <class R>
inline constexpr auto kFieldReaders = field_readers<R>();

// The object form: members in the tree's (ascending key) order, the first bad one ends the
// reading; then the fields not seen, in declaration order.
template <class R>
Result<R> read_object(const Json::object_t& object) {
    const auto& fields = kFieldReaders<R>;
    // Value-initialised so that every field the text leaves out keeps the value the record's
    // declaration gives it.
    R record{};
    std::array<bool, fields.size()> seen{};
    for (const auto& [key, member] : object) {
        // Each member scans the whole table; a member whose key matches no field is skipped, so
        // unknown keys are no error.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const FieldReader<R>& f = fields[i];
            if (f.key != key) continue;
            seen[i] = true;
            auto read = f.read(member, record);
            // The first bad member ends the reading at once, so an object with a bad `id` and no
            // `email` reports only the `id` error.
            if (!read) return pass_on(std::move(read));
            break;
        }
    }
    // Only Required fields are missing errors; absent Optional and Defaulted fields keep their
    // declared values.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].presence == detail::Presence::Required) {
            return err("missing field `" + std::string(fields[i].key) + "`");
        }
    }
    return record;
}

// The array form: fields by position; defaulted fields may be left off the end.
template <class R>
Result<R> read_array(const Json::array_t& array) {
    const auto& fields = kFieldReaders<R>;
    R record{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldReader<R>& f = fields[i];
        // Past the array's end a Defaulted field is skipped, and any other field fails: a
        // 3-element array for User, whose 4 fields are all Required, gives "invalid length 3,
        // expected struct User with 4 elements".
        if (i >= array.size()) {
            if (f.presence == detail::Presence::Defaulted) continue;
            return err(length_error(array.size(), detail::record_with_length<R>()));
        }
        auto read = f.read(array[i], record);
        if (!read) return pass_on(std::move(read));
    }
    // Surplus elements are checked only after every field has been read, so a bad field value is
    // reported before an overlong array.
    if (array.size() > fields.size()) {
        return err(length_error(array.size(), "fewer elements in array"));
    }
    return record;
}

template <class R>
Result<R> read_record(const Json& node) {
    // Any node other than an object or an array, null included, is a type error that names the
    // record, such as "struct User".
    if (const auto* object = node.get_ptr<const Json::object_t*>()) return read_object<R>(*object);
    if (const auto* array = node.get_ptr<const Json::array_t*>()) return read_array<R>(*array);
    return err(type_error(node, detail::RecordFields<R>::name));
}

}  // namespace

// The public readers forward to the ones above; being templates defined in this file, other files
// have them only for the types instantiated at its end.
template <class R>
Result<R> json_read_record(const Json& node) {
    return read_record<R>(node);
}

template <class R>
Result<std::vector<R>> json_read_list(const Json& node) {
    return ListKind<kind_of<R>>::read(node);
}

template <class E>
Result<E> json_read_enum(const Json& node) {
    return read_enum<E>(node);
}

namespace {

// The true flag marks a fault of the text itself: a parse error, the memory limit or an allocation
// failure, as against a record of the wrong shape.
Err<TreeReadError> text_fault(std::string message) {
    return err(TreeReadError{true, std::move(message)});
}

Err<TreeReadError> out_of_memory() {
    return text_fault(std::string(json_memory::kOutOfMemoryText));
}

// The records of a list, each read from its element's tree while that is whole.
template <class R>
class ListSink final : public JsonElementSink {
  public:
    ListSink(std::vector<R>& out, json_memory::Budget& budget) : holding_(out, budget) {}

    // Must come before parse_json_elements hands over any element; on a false answer the caller
    // returns the memory limit's text without parsing.
    bool start(std::size_t count, std::size_t text_size) {
        return holding_.start(count, text_size);
    }
    Next take(Json& element) override {
        auto record = kind_of<R>::read(element);
        // A record that fails to read ends the walk with Stop and keeps its text in failure_,
        // which json_tree_read_list checks after parse_json_elements returns.
        if (!record) {
            failure_ = std::move(record).error();
            return Next::Stop;
        }
        // A false answer from add becomes OverLimit, which makes parse_json_elements fail with the
        // memory limit's text.
        return holding_.add(std::move(record).value()) ? Next::More : Next::OverLimit;
    }
    std::optional<std::string>& failure() { return failure_; }

  private:
    json_memory::ListHolding<R> holding_;
    std::optional<std::string> failure_;
};

}  // namespace

template <class R>
Result<R, TreeReadError> json_tree_read_record(std::string& body, std::size_t limit) {
    // Both a malformed text and a tree past `limit` come back from here as text faults.
    auto tree = parse_json_within(body, limit);
    if (!tree) return text_fault(std::move(tree).error());
    // Swapping with an empty string frees the buffer, which clear() may keep; the caller's body is
    // empty from here on.
    std::string().swap(body);  // the tree holds it all now
    std::optional<Result<R>> record;
    // Only the reading is inside the try, so a bad_alloc there still lets release_json tear the
    // tree down before out_of_memory is returned.
    try {
        record.emplace(read_record<R>(*tree));
    } catch (const std::bad_alloc&) {
        record.reset();
    }
    release_json(*tree);
    if (!record) return out_of_memory();
    if (!*record) return err(TreeReadError{false, std::move(*record).error()});
    return std::move(*record).value();
}

template <class R>
Result<std::vector<R>, TreeReadError> json_tree_read_list(std::string_view body,
                                                          std::size_t limit) {
    try {
        // check_json builds nothing, so a malformed or non-array text never costs a tree.
        auto shape = check_json(body);
        if (!shape) return text_fault(std::move(shape).error());
        if (!shape->array) {
            // What the root is is all the reading looks at: an object is a map whatever its
            // members, and anything else is small beside its own text.
            auto root = body.find_first_not_of(" \t\r\n");
            Result<Json> tree =
                body[root] == '{' ? Result<Json>(Json::object()) : parse_json_within(body, limit);
            if (!tree) return text_fault(std::move(tree).error());
            auto list = json_read_list<R>(*tree);
            release_json(*tree);
            // The root is not an array here, so the list reading always fails, and its text is
            // returned as an error of shape, not of the text.
            return err(TreeReadError{false, std::move(list).error()});
        }
        std::vector<R> out;
        // One budget is shared by the parser's element trees and the records ListSink holds, so
        // both count against `limit`.
        json_memory::Budget budget(limit);
        ListSink<R> sink(out, budget);
        if (!sink.start(shape->count, body.size()))
            return text_fault(std::string(json_memory::kLimitText));
        auto parsed = parse_json_elements(body, sink, budget);
        // A fault of the text takes precedence; a record's failure is looked at only once the walk
        // has ended without one.
        if (!parsed) return text_fault(std::move(parsed).error());
        if (sink.failure()) return err(TreeReadError{false, std::move(*sink.failure())});
        return out;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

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

// VORN_LISTED_RECORDS and VORN_REPLY_RECORDS from record_fields.hpp expand these once per record,
// so listing a record there adds its readers here.
#define VORN_READ_LIST(R)                                                                   \
    template Result<std::vector<R>> json_read_list<R>(const Json&);                         \
    template Result<std::vector<R>, TreeReadError> json_tree_read_list<R>(std::string_view, \
                                                                          std::size_t);
VORN_LISTED_RECORDS(VORN_READ_LIST)
#undef VORN_READ_LIST
#define VORN_TREE_READ_RECORD(R) \
    template Result<R, TreeReadError> json_tree_read_record<R>(std::string&, std::size_t);
VORN_REPLY_RECORDS(VORN_TREE_READ_RECORD)
#undef VORN_TREE_READ_RECORD
template Result<std::vector<std::string>> json_read_list<std::string>(const Json&);

template Result<UserStatus> json_read_enum<UserStatus>(const Json&);
template Result<DepotType> json_read_enum<DepotType>(const Json&);
template Result<SyncScope> json_read_enum<SyncScope>(const Json&);

// The scalar entry points, each a direct call into its kind, so they give the same error texts as
// record members of that type.
Result<std::string> json_read_string(const Json& node) {
    return TextKind::read(node);
}
Result<bool> json_read_bool(const Json& node) {
    return BoolKind::read(node);
}
Result<std::int64_t> json_read_i64(const Json& node) {
    return I64Kind::read(node);
}
Result<std::uint64_t> json_read_u64(const Json& node) {
    return U64Kind::read(node);
}
Result<double> json_read_f64(const Json& node) {
    return F64Kind::read(node);
}
Result<Uuid> json_read_uuid(const Json& node) {
    return UuidKind::read(node);
}

}  // namespace vorn::client
