// The fast reader: a reply body straight into records, with no value tree in between.
//
// It takes only what reads cleanly: every value of the right kind, every required field there,
// nothing the tree path would refuse anywhere in the text. At the first doubt it declines, and
// the caller reads the same bytes through the tree path, which owns every error text. So the
// two can differ in speed only, never in outcome.
//
// simdjson's on-demand reader checks only what it is asked for: a value passed over is skipped
// by counting brackets, and a string taken as its raw token is not looked into, so a text with
// a fault in such a place can still read as records. Hence the first step is a check of the
// whole text by parse_json's own rules, on parse_json's own walk (check_json_strictly); only a
// text that passes is read.
//
// The same check counts what the tree path would hold for the text (memory.hpp), and the
// reading counts the records as the tree path does: a body on which the tree path would pass
// the memory limit is declined, so that the tree path gives its error.
#include "json/fast.hpp"

#include <simdjson.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/memory.hpp"
#include "json/parse.hpp"
#include "json/record_fields.hpp"
#include "vorn/base/text.hpp"

namespace vorn::client {
namespace {

namespace od = simdjson::ondemand;

// Nesting the tree path refuses lies far deeper than any record; declining earlier is safe.
constexpr std::size_t kMaxDepth = kJsonRecordDepth;

// A parser keeps its buffers for the next document on the same thread, unless they grew past
// this: one large answer must not pin its memory to a thread for good.
constexpr std::size_t kKeptParserCapacity = std::size_t{1} << 20;

// The reader's buffers take several times the body (an index entry of four bytes for each byte,
// and room to unescape strings): a body past this goes to the tree path, which reads it with
// less beside it.
constexpr std::size_t kLargestBody = std::size_t{64} << 20;

template <class T>
bool get(od::value v, T& out);

// A value's token as it stands in the body, without the white space after it.
std::string_view token_of(od::value v) {
    std::string_view raw = v.raw_json_token();
    while (!raw.empty() &&
           (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
        raw.remove_suffix(1);
    }
    return raw;
}

bool get_text(od::value v, std::string& out) {
    // Most strings hold no escape: their bytes are copied straight from the body (whose UTF-8
    // the reader has checked), without unescaping them into the parser's string buffer first.
    const std::string_view raw = token_of(v);
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        const std::string_view inner = raw.substr(1, raw.size() - 2);
        bool plain = true;
        for (char c : inner) {
            if (c == '\\' || c == '"' || static_cast<unsigned char>(c) < 0x20) {
                plain = false;
                break;
            }
        }
        if (plain) {
            out.assign(inner.data(), inner.size());
            return true;
        }
    }
    std::string_view s;
    if (v.get_string().get(s)) return false;
    out.assign(s.data(), s.size());
    return true;
}

bool get_bool(od::value v, bool& out) {
    return !v.get_bool().get(out);
}

// "-0" is the float minus zero in the tree, which no integer field takes.
bool negative_token(od::value v) {
    const std::string_view raw = v.raw_json_token();
    return !raw.empty() && raw.front() == '-';
}

bool get_i64(od::value v, std::int64_t& out) {
    const bool negative = negative_token(v);
    if (v.get_int64().get(out)) return false;
    return out != 0 || !negative;
}

bool get_u64(od::value v, std::uint64_t& out) {
    if (negative_token(v)) return false;
    return !v.get_uint64().get(out);
}

// The reader checks the number's form; its digits are converted here, correctly rounded as
// the tree path's are (the reader's own conversion can be off for long digit strings).
bool get_f64(od::value v, double& out) {
    const std::string_view raw = token_of(v);
    double ignored;
    if (v.get_double().get(ignored)) return false;
    const char* end = raw.data() + raw.size();
    auto [at, ec] = std::from_chars(raw.data(), end, out);
    return ec == std::errc() && at == end && std::isfinite(out);
}

bool get_uuid(od::value v, Uuid& out) {
    std::string_view s;
    if (v.get_string().get(s)) return false;
    auto id = parse_uuid(s);
    if (!id) return false;
    out = *id;
    return true;
}

// Walks a value the record does not use, checking everything the tree path would check.
bool check_unused(od::value v, std::size_t depth) {
    od::json_type type;
    if (v.type().get(type)) return false;
    switch (type) {
        case od::json_type::array: {
            if (depth >= kMaxDepth) return false;
            od::array array;
            if (v.get_array().get(array)) return false;
            for (auto element : array) {
                od::value item;
                if (element.get(item) || !check_unused(item, depth + 1)) return false;
            }
            return true;
        }
        case od::json_type::object: {
            if (depth >= kMaxDepth) return false;
            od::object object;
            if (v.get_object().get(object)) return false;
            for (auto field : object) {
                std::string_view key;
                od::value item;
                if (field.unescaped_key().get(key) || field.value().get(item) ||
                    !check_unused(item, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::number: {
            double d;
            return get_f64(v, d);
        }
        case od::json_type::string: {
            std::string_view s;
            return !v.get_string().get(s);
        }
        case od::json_type::boolean: {
            bool b;
            return !v.get_bool().get(b);
        }
        case od::json_type::null: {
            bool is_null = false;
            return !v.is_null().get(is_null) && is_null;
        }
    }
    return false;
}

template <class E>
bool get_enum(od::value v, E& out) {
    std::string_view word;
    if (v.get_string().get(word)) return false;  // the object form is left to the tree path
    const auto& words = detail::EnumWords<E>::words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) {
            out = static_cast<E>(i);
            return true;
        }
    }
    return false;
}

template <class T>
bool get_optional(od::value v, std::optional<T>& out) {
    bool is_null = false;
    if (v.is_null().get(is_null)) return false;
    if (is_null) {
        out.reset();
        return true;
    }
    T inner{};
    if (!get(v, inner)) return false;
    out = std::move(inner);
    return true;
}

template <class T>
bool get_list(od::value v, std::vector<T>& out) {
    od::array array;
    if (v.get_array().get(array)) return false;
    out.clear();
    for (auto element : array) {
        od::value item;
        if (element.get(item)) return false;
        T value{};
        if (!get(item, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

// A repeated key keeps its last value, as in the tree.
template <class T>
bool get_map(od::value v, std::map<std::string, T>& out) {
    od::object object;
    if (v.get_object().get(object)) return false;
    out.clear();
    for (auto field : object) {
        std::string_view key;
        od::value item;
        if (field.unescaped_key().get(key) || field.value().get(item)) return false;
        T value{};
        if (!get(item, value)) return false;
        out.insert_or_assign(std::string(key), std::move(value));
    }
    return true;
}

// The object form only (the array form goes to the tree path). A repeated key is read again
// and its last value stays, as in the tree.
template <class R>
bool get_record(od::value v, R& out) {
    od::object object;
    if (v.get_object().get(object)) return false;
    constexpr std::size_t count = detail::field_count_v<R>;
    std::array<bool, count> seen{};
    out = R{};
    for (auto field : object) {
        std::string_view key;
        od::value item;
        if (field.unescaped_key().get(key) || field.value().get(item)) return false;
        bool known = false;
        bool ok = true;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((!known && std::get<I>(detail::RecordFields<R>::fields).key == key
                  ? (known = true, seen[I] = true,
                     ok = get(item, out.*(std::get<I>(detail::RecordFields<R>::fields).member)))
                  : false),
             ...);
        }
        (std::make_index_sequence<count>{});
        if (!known) ok = check_unused(item, 4);
        if (!ok) return false;
    }
    bool complete = true;
    std::size_t i = 0;
    detail::for_each_field<R>([&](const auto& f) {
        if (!seen[i++] && f.presence == detail::Presence::Required) complete = false;
    });
    return complete;
}

using detail::IsOptional;
using detail::IsTextMap;
using detail::IsVector;

template <class T>
bool get(od::value v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return get_text(v, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return get_bool(v, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return get_i64(v, out);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return get_u64(v, out);
    } else if constexpr (std::is_same_v<T, double>) {
        return get_f64(v, out);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return get_uuid(v, out);
    } else if constexpr (std::is_enum_v<T>) {
        return get_enum(v, out);
    } else if constexpr (IsOptional<T>::value) {
        return get_optional(v, out);
    } else if constexpr (IsVector<T>::value) {
        return get_list(v, out);
    } else if constexpr (IsTextMap<T>::value) {
        return get_map(v, out);
    } else {
        static_assert(detail::is_record_v<T>, "no fast reader for this type");
        return get_record(v, out);
    }
}

class ParserLease {
  public:
    ParserLease() = default;
    ~ParserLease() {
        if (parser().capacity() > kKeptParserCapacity) parser() = od::parser{};
    }
    ParserLease(const ParserLease&) = delete;
    ParserLease& operator=(const ParserLease&) = delete;
    static od::parser& parser() {
        thread_local od::parser instance;
        return instance;
    }
};

// The list at the root, counted as the tree path counts it: each record with what the tree path
// holds beside it at that moment, its tree of the largest element at most.
template <class R>
bool get_root_list(od::value v, std::vector<R>& out, std::size_t text_size,
                   std::size_t element_bytes, std::size_t limit) {
    od::array array;
    if (v.get_array().get(array)) return false;
    std::size_t count = 0;
    if (array.count_elements().get(count)) return false;
    json_memory::Budget budget(limit);
    json_memory::ListHolding<R> holding(out, budget, element_bytes);
    if (!holding.start(count, text_size)) return false;
    for (auto element : array) {
        od::value item;
        if (element.get(item)) return false;
        R value{};
        if (!get(item, value) || !holding.add(std::move(value))) return false;
    }
    return true;
}

template <class T>
std::optional<T> read_whole(std::string& body, std::size_t limit) {
    if (body.size() > kLargestBody) return std::nullopt;
    // Whether parse_json takes the text (check_json_strictly says where this is stricter), and
    // what the tree path would hold for it.
    const std::optional<JsonTreeSize> size = check_json_strictly(body);
    if (!size) return std::nullopt;
    if (!IsVector<T>::value && size->tree_bytes > limit) return std::nullopt;
    if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
        body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
    }
    ParserLease lease;
    od::document doc;
    if (ParserLease::parser().iterate(body.data(), body.size(), body.capacity()).get(doc)) {
        return std::nullopt;
    }
    od::value root;
    if (doc.get_value().get(root)) return std::nullopt;
    T out{};
    bool read = false;
    if constexpr (IsVector<T>::value) {
        read = get_root_list(root, out, body.size(), size->element_bytes, limit);
    } else {
        read = get(root, out);
    }
    if (!read) return std::nullopt;
    // Nothing but white space may follow the value.
    const char* rest = nullptr;
    if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return out;
}

}  // namespace

template <class R>
std::optional<R> json_fast_read_record(std::string& body, std::size_t limit) {
    return read_whole<R>(body, limit);
}

template <class R>
std::optional<std::vector<R>> json_fast_read_list(std::string& body, std::size_t limit) {
    return read_whole<std::vector<R>>(body, limit);
}

#define VORN_FAST_RECORD(R) \
    template std::optional<R> json_fast_read_record<R>(std::string&, std::size_t);
VORN_REPLY_RECORDS(VORN_FAST_RECORD)
#undef VORN_FAST_RECORD
#define VORN_FAST_LIST(R) \
    template std::optional<std::vector<R>> json_fast_read_list<R>(std::string&, std::size_t);
VORN_LISTED_RECORDS(VORN_FAST_LIST)
#undef VORN_FAST_LIST

}  // namespace vorn::client
