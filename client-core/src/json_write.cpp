/*
 * Turns client records into JSON text. Replies and lists keep each record's declared field order.
 * Request bodies come out with keys in ascending byte order, whether they are records sent as
 * configuration or members gathered in JsonBody. append_value picks a branch from the C++ type at
 * compile time and recurses through optionals, vectors, text maps and records, whose fields come
 * from the RecordFields tables. Every string goes through json_append_string, which measures the
 * escaped length first and then copies unescaped runs whole; doubles become shortest round-trip
 * digits, while non-finite doubles and unknown enumeration values become null.
 */
#include "vorn/client/json_write.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <map>
#include <system_error>
#include <type_traits>
#include <utility>

#include "record_fields.hpp"

namespace vorn {
namespace {

// Initial reservation for single replies and bodies; write_list never reserves less than this,
// even for an empty list.
constexpr std::size_t kStartCapacity = 128;

// Returns an empty string that already holds kStartCapacity bytes, so small replies are written
// without reallocating.
std::string new_buffer() {
    std::string out;
    out.reserve(kStartCapacity);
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

// True for exactly the bytes a JSON string may not carry raw; bytes 0x80 and above, and so UTF-8
// sequences, pass through unchanged.
constexpr bool needs_escape(unsigned char byte) {
    return byte < 0x20 || byte == '"' || byte == '\\';
}

template <class Int>
void append_integer(std::string& out, Int value) {
    // to_chars writes base-10 digits with a leading minus for negative values and no terminator,
    // so the text is the range up to `end`.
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
    // Checked at compile time: a table that names one key twice would produce an object with a
    // duplicate key, so such a record fails to build.
    static_assert(detail::keys_are_distinct<R>(), "a record's keys must be distinct");
    out.push_back('{');
    bool first = true;
    // Writes one "key":value member with a comma before every member but the first; nested values
    // inherit `sorted`, so a body's sub-records are sorted too.
    auto member = [&](const auto& field) {
        if (!first) out.push_back(',');
        first = false;
        json_append_string(out, field.key);
        out.push_back(':');
        append_value(out, record.*(field.member), sorted);
    };
    if (sorted) {
        // Computed once per record type at compile time; visit_field_at maps each position back to
        // its field, e.g. keys b,a give order {1,0}.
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
    // enum_word yields an empty view for a value with no word, and emptiness is the only signal
    // used here to choose null.
    std::string_view word = detail::enum_word(value);
    if (word.empty()) {
        out += "null";
    } else {
        json_append_string(out, word);
    }
}

template <class T>
void append_value(std::string& out, const T& value, bool sorted) {
    // Each branch is chosen at compile time; a type that matches none falls to the record branch,
    // whose static_assert stops the build unless RecordFields is specialised for it.
    if constexpr (std::is_same_v<T, std::string>) {
        json_append_string(out, value);
    } else if constexpr (std::is_same_v<T, Uuid>) {
        // A Uuid is written as the quoted text that to_string gives it.
        json_append_string(out, to_string(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
        append_integer(out, value);
    } else if constexpr (std::is_same_v<T, double>) {
        json_append_f64(out, value);
    } else if constexpr (std::is_enum_v<T>) {
        append_word(out, value);
    } else if constexpr (IsOptional<T>::value) {
        // An empty optional writes null rather than leaving the member out, so a record always
        // carries every key in its table.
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
            // Elements take the same `sorted` flag and no whitespace, e.g. {1,2} is written as
            // [1,2] and an empty vector as [].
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
            // Entry order comes from the map itself, so `sorted` only affects records nested
            // inside the entries.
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
    // Counts the two quotes only; escaped bytes add more, and json_append_string's own reservation
    // covers that.
    if constexpr (std::is_same_v<T, std::string>) {
        return value.size() + 2;
    } else if constexpr (std::is_same_v<T, Uuid>) {
        return 38;
    } else if constexpr (std::is_same_v<T, bool>) {
        // 5 is the length of false, the longer of the two words.
        return 5;
    } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t> ||
                         std::is_same_v<T, double>) {
        // 24 bytes per number is an allowance, not the written length; it covers the sign and
        // digits of any 64-bit integer.
        return 24;
    } else if constexpr (std::is_enum_v<T>) {
        return detail::enum_word(value).size() + 2;
    } else if constexpr (IsOptional<T>::value) {
        // 4 is the length of null.
        return value ? written_size(*value) : 4;
    } else if constexpr (IsVector<T>::value) {
        // Two brackets plus one byte per element for the separating commas, which is one more than
        // needed.
        std::size_t n = 2 + value.size();
        for (const auto& element : value) n += written_size(element);
        return n;
    } else if constexpr (IsTextMap<T>::value) {
        std::size_t n = 2;
        // Per entry: the key, its two quotes, the colon and a comma.
        for (const auto& [key, entry] : value) n += key.size() + 4 + written_size(entry);
        return n;
    } else {
        std::size_t n = 2;
        detail::for_each_field<T>([&](const auto& field) {
            // Same sum over a record's fields, whose keys are known at compile time.
            n += field.key.size() + 4 + written_size(value.*(field.member));
        });
        return n;
    }
}

template <class R>
std::string write_reply(const R& record) {
    std::string out = new_buffer();
    // false keeps declaration order, so the reply lists its keys as the record declares them.
    append_record(out, record, false);
    return out;
}

template <class R>
std::string write_list(const std::vector<R>& list) {
    std::string out;
    // Reserves the estimate plus one sixteenth for escapes, e.g. an estimate of 1600 reserves
    // 1700, but never less than kStartCapacity.
    out.reserve(std::max(kStartCapacity, written_size(list) + written_size(list) / 16));
    append_value(out, list, false);
    return out;
}

template <class R>
std::string write_body_object(const R& record) {
    std::string out = new_buffer();
    // true sorts every record level by key, which matches the order JsonBody::finish gives its
    // members.
    append_record(out, record, true);
    return out;
}

}  // namespace

// ---- Strings -----------------------------------------------------------------------------

namespace {

// The written length of each byte: 1 as it is, 2 for a short escape, 6 for "\u00XX".
constexpr std::array<unsigned char, 256> kEscapedLength = [] {
    // Built once at compile time from needs_escape and short_escape, so the per-byte lengths
    // follow those two functions.
    std::array<unsigned char, 256> lengths{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        lengths[b] = !needs_escape(byte) ? 1 : short_escape(byte) != nullptr ? 2 : 6;
    }
    return lengths;
}();

}  // namespace

std::size_t json_string_length(std::string_view text) {
    std::size_t length = 2;
    // Two for the quotes plus each byte's written length, e.g. a"b (three bytes) measures 2 + 1 +
    // 2 + 1 = 6.
    for (char c : text) length += kEscapedLength[static_cast<unsigned char>(c)];
    return length;
}

// Measures the escaped text first, so that `out` grows at most once per text, then appends
// the runs of bytes that need no escape whole (a reply is mostly short strings between
// quotes, and a reply escaped into a line is mostly such runs).
void json_append_string(std::string& out, std::string_view text) {
    const std::size_t length = json_string_length(text);
    // Reserves the exact final size only when free space is short, so appends into a buffer that
    // is already large keep its capacity.
    if (out.capacity() - out.size() < length) out.reserve(out.size() + length);
    out.push_back('"');
    // Equal lengths mean no byte is escaped, so the whole text is copied in one call.
    if (length == text.size() + 2) {
        out.append(text);
    } else {
        static constexpr char kHex[] = "0123456789abcdef";
        std::size_t run = 0;  // where the current run of plain bytes began
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            // On an escaped byte, flush the plain run [run, i) and restart the run after this
            // byte; for a"b the run "a" is flushed at i = 1 and "b" after the loop.
            const unsigned char written = kEscapedLength[byte];
            if (written == 1) continue;
            out.append(text.data() + run, i - run);
            run = i + 1;
            if (written == 2) {
                // Element 1 of the escape text is the letter after the backslash, e.g. 'n' for
                // 0x0A.
                const char escape[2] = {'\\', short_escape(byte)[1]};
                out.append(escape, 2);
            } else {
                const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0x0F]};
                out.append(escape, 6);
            }
        }
        // Flushes the plain bytes after the last escape; this is an empty append when the text
        // ends with an escaped byte.
        out.append(text.data() + run, text.size() - run);
    }
    out.push_back('"');
}

std::string json_string(std::string_view text) {
    std::string out;
    // Reserves for the unescaped case; json_append_string grows the buffer once more if escapes
    // need room.
    out.reserve(text.size() + 2);
    json_append_string(out, text);
    return out;
}

// ---- Numbers -----------------------------------------------------------------------------

void json_append_i64(std::string& out, std::int64_t value) {
    append_integer(out, value);
}

void json_append_u64(std::string& out, std::uint64_t value) {
    append_integer(out, value);
}

void json_append_f64(std::string& out, double value) {
    // NaN and the infinities have no JSON number form, so they are written as null.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // signbit is also set for -0.0, so negative zero is written as -0.0; the rest of the function
    // works on the magnitude.
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        // Zero keeps a fractional part, as every non-exponent form here does, so the text reads
        // back as a floating value.
        out += "0.0";
        return;
    }

    // The shortest digits that read back as the same double, in the form d[.ddd]e±XX.
    std::array<char, 40> text{};
    // Scientific form with no precision gives the shortest digits that round-trip, e.g. 1234.5
    // becomes 1.2345e+03.
    auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::scientific);
    (void)ec;  // 40 characters hold every double in this form
    std::string_view scientific(text.data(), static_cast<std::size_t>(end - text.data()));
    std::size_t e_at = scientific.find('e');
    std::string digits;
    // Drops the point so only the significant digits remain, e.g. 12345 with exponent 3.
    for (char c : scientific.substr(0, e_at)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    // from_chars accepts a leading minus but not a plus, so the plus is removed first; e+03 gives
    // 3 and e-04 gives -4.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // Exponents 0 to 15 print in fixed form: 1234.5 has 4 integer digits and stays 1234.5, while
    // 100 (digits 1, exponent 2) is padded to 100.0.
    if (exponent >= 0 && exponent <= 15) {
        auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integer_digits) {
            out += digits;
            out.append(integer_digits - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, integer_digits);
            out.push_back('.');
            out.append(digits, integer_digits, std::string::npos);
        }
    } else if (exponent < 0 && exponent >= -5) {
        // Exponents -1 to -5 print as "0." followed by -exponent-1 zeros and the digits, e.g.
        // 1.2e-04 becomes 0.00012.
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // Other exponents keep scientific form without the exponent's leading zeros, e.g. 1e+16
        // stays 1e+16 and 1.5e-07 becomes 1.5e-7.
        out.push_back(digits.front());
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        append_integer(out, exponent < 0 ? -exponent : exponent);
    }
}

// ---- Enumerations ------------------------------------------------------------------------

std::string_view json_enum_word(UserStatus value) {
    // Returns the same word the writers emit, which is empty for a value with no word.
    return detail::enum_word(value);
}
std::string_view json_enum_word(DepotType value) {
    return detail::enum_word(value);
}
std::string_view json_enum_word(SyncScope value) {
    return detail::enum_word(value);
}

// ---- Replies -----------------------------------------------------------------------------

std::string json_write_user_list(const std::vector<User>& list) {
    // Each list becomes a JSON array of objects in declaration field order, with the buffer sized
    // up front by write_list.
    return write_list(list);
}
std::string json_write_group_list(const std::vector<Group>& list) {
    return write_list(list);
}
std::string json_write_depot_list(const std::vector<Depot>& list) {
    return write_list(list);
}
std::string json_write_permission_list(const std::vector<PermissionInfo>& list) {
    return write_list(list);
}
std::string json_write_trigger_list(const std::vector<Trigger>& list) {
    return write_list(list);
}
std::string json_write_registration_list(const std::vector<Registration>& list) {
    return write_list(list);
}
std::string json_write_denied_ip_list(const std::vector<DeniedIp>& list) {
    return write_list(list);
}
std::string json_write_audit_list(const std::vector<AuditRow>& list) {
    return write_list(list);
}
std::string json_write_service_token_list(const std::vector<ServiceTokenRow>& list) {
    return write_list(list);
}
std::string json_write_user_reply(const User& record) {
    // Single replies start from kStartCapacity and let json_append_string grow the buffer as
    // needed.
    return write_reply(record);
}
std::string json_write_depot_reply(const Depot& record) {
    return write_reply(record);
}
std::string json_write_trigger_reply(const Trigger& record) {
    return write_reply(record);
}
std::string json_write_service_token(const ServiceToken& record) {
    return write_reply(record);
}
std::string json_write_server_info(const ServerInfo& record) {
    return write_reply(record);
}
std::string json_write_vorn_server_status(const VornServerStatus& record) {
    return write_reply(record);
}
std::string json_write_shared_stores(const SharedStores& record) {
    return write_reply(record);
}

// ---- Request bodies ----------------------------------------------------------------------

JsonBody& JsonBody::string(std::string key, std::string_view value) {
    // The value is escaped and quoted now; finish later inserts it verbatim.
    return raw(std::move(key), json_string(value));
}

JsonBody& JsonBody::optional_string(std::string key, const std::optional<std::string>& value) {
    // An empty optional is sent as an explicit null rather than left out.
    return raw(std::move(key), value ? json_string(*value) : std::string("null"));
}

JsonBody& JsonBody::boolean(std::string key, bool value) {
    return raw(std::move(key), value ? "true" : "false");
}

JsonBody& JsonBody::optional_i64(std::string key, std::optional<std::int64_t> value) {
    std::string text;
    if (value) {
        // Appends into an empty string, so text holds only the number, e.g. -42.
        json_append_i64(text, *value);
    } else {
        text = "null";
    }
    return raw(std::move(key), std::move(text));
}

// json_text must already be valid JSON, because finish copies it without checking or escaping.
JsonBody& JsonBody::raw(std::string key, std::string json_text) {
    // A key given twice keeps its last value: an object never carries the same key twice.
    for (auto& member : members_) {
        // A linear scan, so each call costs time in proportion to the members already added; a
        // replaced member keeps its slot, which finish reorders anyway.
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
    // raw replaces duplicate keys, so keys are distinct and the unstable sort still gives one
    // order, e.g. keys a, B, ab come out as B, a, ab.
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
        // Appended as stored, with no escaping or validation.
        out += member->second;
    }
    out.push_back('}');
    return out;
}

std::string json_write_auth_body_object(const VornAuthConfig& auth) {
    // Config records go out with keys sorted at every level, the same order as bodies built with
    // JsonBody.
    return write_body_object(auth);
}

std::string json_write_tuning_body_object(const VornTuningConfig& tuning) {
    return write_body_object(tuning);
}

}  // namespace vorn
