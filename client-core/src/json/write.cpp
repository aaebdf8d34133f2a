#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

#include "json/body.hpp"
#include "json/float_text.hpp"
#include "json/record_fields.hpp"
#include "json/word_scan.hpp"
#include "vorn/base/text.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::kHexDigits;

namespace vorn::client {
namespace {

constexpr std::size_t kStartCapacity = 128;

// A reply buffer handed back with json_reuse_buffer waits here for the next reply written on
// the same thread; one that grew past this is let go, so that one large reply does not pin its
// memory to a thread.
constexpr std::size_t kKeptBufferCapacity = std::size_t{1} << 20;

std::string& spare_buffer() {
    thread_local std::string spare;
    return spare;
}

// An empty buffer with room for `capacity` bytes, the thread's spare one when it has one.
std::string new_buffer(std::size_t capacity = kStartCapacity) {
    std::string out;
    out.swap(spare_buffer());
    out.clear();
    out.reserve(capacity);
    return out;
}

// Escape text for the bytes below 0x20, the quote and the backslash; nullptr for bytes that are
// copied as they are.
constexpr const char* short_escape(unsigned char byte) {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case 0x08:
            return "\\b";
        case 0x09:
            return "\\t";
        case 0x0A:
            return "\\n";
        case 0x0C:
            return "\\f";
        case 0x0D:
            return "\\r";
        default:
            return nullptr;
    }
}

constexpr bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

template <class Int>
void append_integer(std::string& out, Int value) {
    std::array<char, 24> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    (void)ec;  // 24 characters hold every 64-bit value
    out.append(digits.data(), end);
}

// ---- Value forms -------------------------------------------------------------------------
//
// `sorted` selects the member order of nested objects: declaration order for replies,
// ascending key order for request bodies. Maps are kept in key order either way.

template <class T>
void append_value(std::string& out, const T& value, bool sorted);

template <class R>
void append_record(std::string& out, const R& record, bool sorted) {
    static_assert(detail::keys_are_distinct<R>(), "a record's keys must be distinct");
    out.push_back('{');
    bool first = true;
    auto member = [&](const auto& field) {
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, field.key);
        out.push_back(':');
        append_value(out, record.*(field.member), sorted);
    };
    if (sorted) {
        static constexpr auto order = detail::sorted_field_order<R>();
        for (std::size_t index : order) detail::visit_field_at<R>(index, member);
    } else {
        detail::for_each_field<R>(member);
    }
    out.push_back('}');
}

using detail::IsOptional;
using detail::IsTextMap;
using detail::IsVector;

// An enumeration value as its word; a number that is not one of its values is written as null,
// never as a made-up word.
template <class E>
void append_word(std::string& out, E value) {
    std::string_view word = detail::enum_word(value);
    if (word.empty()) {
        out += "null";
    } else {
        json_append_string(out, word);
    }
}

template <class T>
void append_value(std::string& out, const T& value, bool sorted) {
    if constexpr (std::is_same_v<T, std::string>) {
        json_append_string(out, value);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        // Hex digits and hyphens: nothing to escape.
        std::array<char, kUuidTextLength + 2> text{};
        text.front() = '"';
        write_uuid(value, text.data() + 1);
        text.back() = '"';
        out.append(text.data(), text.size());
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
        append_integer(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        json_append_f64(out, value);
    } else if constexpr (std::is_enum_v<T>) {
        append_word(out, value);
    } else if constexpr (IsOptional<T>::value) {
        if (value) {
            append_value(out, *value, sorted);
        } else {
            out += "null";
        }
    } else if constexpr (IsVector<T>::value) {
        out.push_back('[');
        bool first = true;
        for (const auto& element : value) {
            if (!first) out.push_back(',');
            first = false;
            append_value(out, element, sorted);
        }
        out.push_back(']');
    } else if constexpr (IsTextMap<T>::value) {
        // std::map<std::string, ...> already holds its keys in ascending unsigned byte order.
        out.push_back('{');
        bool first = true;
        for (const auto& [key, entry] : value) {
            if (!first) out.push_back(',');
            first = false;
            json_append_string(out, key);
            out.push_back(':');
            append_value(out, entry, sorted);
        }
        out.push_back('}');
    } else {
        static_assert(detail::is_record_v<T>, "no JSON form for this type");
        append_record(out, value, sorted);
    }
}

// The bytes `value` takes when written, escapes aside: a reply buffer reserved with it is
// written without growing (and copying) itself again and again.
template <class T>
std::size_t written_size(const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
        return value.size() + 2;
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return 38;
    } else if constexpr (std::is_same_v<T, bool>) {
        return 5;
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, double>) {
        return 24;
    } else if constexpr (std::is_enum_v<T>) {
        return detail::enum_word(value).size() + 2;
    } else if constexpr (IsOptional<T>::value) {
        return value ? written_size(*value) : 4;
    } else if constexpr (IsVector<T>::value) {
        std::size_t n = 2 + value.size();
        for (const auto& element : value) n += written_size(element);
        return n;
    } else if constexpr (IsTextMap<T>::value) {
        std::size_t n = 2;
        for (const auto& [key, entry] : value) n += key.size() + 4 + written_size(entry);
        return n;
    } else {
        std::size_t n = 2;
        detail::for_each_field<T>([&](const auto& field) {
            n += field.key.size() + 4 + written_size(value.*(field.member));
        });
        return n;
    }
}

}  // namespace

// ---- Strings -----------------------------------------------------------------------------

namespace {

// The written length of each byte: 1 as it is, 2 for a short escape, 6 for "\u00XX".
constexpr std::array<unsigned char, 256> kEscapedLength = [] {
    std::array<unsigned char, 256> lengths{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        lengths[b] = !needs_escape(byte) ? 1 : short_escape(byte) != nullptr ? 2 : 6;
    }
    return lengths;
}();

// The bytes of a word that may need an escape; on a little-endian machine the first flagged
// one does.
constexpr std::uint64_t escape_candidates(std::uint64_t word) {
    using namespace word_scan;
    return bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
}

// The offset of the first byte at or after `from` that needs an escape, or the text's size.
// Replies are mostly runs of plain bytes, so they are skipped a word at a time.
std::size_t next_escaped(std::string_view text, std::size_t from) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t at = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; at + word_scan::kWord <= size; at += word_scan::kWord) {
            if (const std::uint64_t found = escape_candidates(word_scan::load(data + at))) {
                return at + static_cast<std::size_t>(word_scan::first_flagged(found));
            }
        }
    }
    for (; at < size; ++at) {
        if (needs_escape(static_cast<unsigned char>(data[at]))) return at;
    }
    return size;
}

}  // namespace

std::size_t json_string_length(std::string_view text) {
    std::size_t length = text.size() + 2;
    for (std::size_t at = next_escaped(text, 0); at < text.size();
         at = next_escaped(text, at + 1)) {
        length += kEscapedLength[static_cast<unsigned char>(text[at])] - 1u;
    }
    return length;
}

void json_reuse_buffer(std::string&& text) {
    if (text.capacity() > kKeptBufferCapacity) return;
    if (text.capacity() > spare_buffer().capacity()) spare_buffer().swap(text);
}

// Measures the escaped text first, so that `out` grows at most once per text, then appends
// the runs of bytes that need no escape whole (a reply is mostly short strings between
// quotes, and a reply escaped into a line is mostly such runs).
void json_append_string(std::string& out, std::string_view text) {
    const std::size_t length = json_string_length(text);
    if (out.capacity() - out.size() < length) out.reserve(out.size() + length);
    out.push_back('"');
    if (length == text.size() + 2) {
        out.append(text);
        out.push_back('"');
        return;
    }
    std::size_t run = 0;  // where the current run of plain bytes began
    for (std::size_t at = next_escaped(text, 0); at < text.size(); at = next_escaped(text, run)) {
        out.append(text.data() + run, at - run);
        run = at + 1;
        const auto byte = static_cast<unsigned char>(text[at]);
        if (kEscapedLength[byte] == 2) {
            const char escape[2] = {'\\', short_escape(byte)[1]};
            out.append(escape, 2);
        } else {
            const char escape[6] = {
                '\\', 'u', '0', '0', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
            out.append(escape, 6);
        }
    }
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    json_append_string(out, text);
    return out;
}

// ---- Enumerations and replies ------------------------------------------------------------

template <class E>
std::string_view json_enum_word(E value) {
    return detail::enum_word(value);
}

template std::string_view json_enum_word<UserStatus>(UserStatus);
template std::string_view json_enum_word<DepotType>(DepotType);
template std::string_view json_enum_word<SyncScope>(SyncScope);

template <class R>
std::string json_write_reply(const R& record) {
    std::string out = new_buffer();
    append_record(out, record, false);
    return out;
}

template <class R>
std::string json_write_list(const std::vector<R>& list) {
    std::string out =
        new_buffer(std::max(kStartCapacity, written_size(list) + written_size(list) / 16));
    append_value(out, list, false);
    return out;
}

#define VORN_WRITE_REPLY(R) template std::string json_write_reply<R>(const R&);
VORN_REPLY_RECORDS(VORN_WRITE_REPLY)
#undef VORN_WRITE_REPLY
#define VORN_WRITE_LIST(R) template std::string json_write_list<R>(const std::vector<R>&);
VORN_LISTED_RECORDS(VORN_WRITE_LIST)
#undef VORN_WRITE_LIST

// ---- Request bodies ----------------------------------------------------------------------

JsonBody& JsonBody::string(std::string key, std::string_view value) {
    return raw(std::move(key), json_string(value));
}

JsonBody& JsonBody::optional_string(std::string key, const std::optional<std::string>& value) {
    return raw(std::move(key), value ? json_string(*value) : std::string("null"));
}

JsonBody& JsonBody::boolean(std::string key, bool value) {
    return raw(std::move(key), value ? "true" : "false");
}

JsonBody& JsonBody::optional_i64(std::string key, std::optional<std::int64_t> value) {
    std::string text;
    if (value) {
        append_integer(text, *value);
    } else {
        text = "null";
    }
    return raw(std::move(key), std::move(text));
}

JsonBody& JsonBody::raw(std::string key, std::string json_text) {
    // A key given twice keeps its last value: an object never carries the same key twice.
    for (auto& member : members_) {
        if (member.first == key) {
            member.second = std::move(json_text);
            return *this;
        }
    }
    members_.emplace_back(std::move(key), std::move(json_text));
    return *this;
}

std::string JsonBody::finish() const {
    // std::string compares as unsigned bytes, a key that is a prefix of another first.
    std::vector<const std::pair<std::string, std::string>*> sorted;
    sorted.reserve(members_.size());
    for (const auto& member : members_) sorted.push_back(&member);
    std::sort(sorted.begin(), sorted.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });

    std::string out = new_buffer();
    out.push_back('{');
    bool first = true;
    for (const auto* member : sorted) {
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, member->first);
        out.push_back(':');
        out += member->second;
    }
    out.push_back('}');
    return out;
}

template <class R>
std::string json_write_body_object(const R& record) {
    std::string out = new_buffer();
    append_record(out, record, true);
    return out;
}

template std::string json_write_body_object<VornAuthConfig>(const VornAuthConfig&);
template std::string json_write_body_object<VornTuningConfig>(const VornTuningConfig&);

}  // namespace vorn::client
