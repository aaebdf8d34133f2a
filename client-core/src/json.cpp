#include "vorn/client/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn {
namespace {

// Deepest nesting of arrays and objects that a document may have. The tree and everything that
// walks it stay far from the stack's end, whatever a server sends.
constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// ---------------------------------------------------------------------------------------------
// Positions and error texts

// " at line {} column {}" for a byte offset: the column of the byte at `offset`, or, at the end
// of the text, the number of bytes on the last line.
std::string position_text(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = offset - line_start;
    if (offset < text.size()) ++column;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

struct SyntaxError {
    std::string_view message;
    std::size_t offset;  // the offending byte, or the text's size at the end of input
};

// ---------------------------------------------------------------------------------------------
// The syntax checker.
//
// nlohmann's parser builds the tree, but it tells us only a byte count and its own wording of a
// fault, which can quote body bytes. When it refuses a text, this checker walks the same text
// again under the same grammar (strict JSON, the same depth limit) and names the first fault in
// our own words at its exact byte.

class SyntaxChecker {
public:
    explicit SyntaxChecker(std::string_view text) : s_(text) {}

    std::optional<SyntaxError> run();

private:
    enum class Want { Value, ArrayFirst, ArrayNext, ObjectFirst, ObjectKey, Colon, ObjectNext, End };

    bool at_end() const { return i_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }
    void skip_white_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++i_;
        }
    }
    SyntaxError fail(std::string_view message) const { return {message, i_}; }
    SyntaxError fail_at(std::string_view message, std::size_t offset) const {
        return {message, offset};
    }
    Want after_value() const {
        if (open_.empty()) return Want::End;
        return open_.back() == '[' ? Want::ArrayNext : Want::ObjectNext;
    }

    std::optional<SyntaxError> value();
    std::optional<SyntaxError> literal(std::string_view word);
    std::optional<SyntaxError> number();
    std::optional<SyntaxError> string();
    std::optional<SyntaxError> hex4(unsigned& code);
    std::optional<SyntaxError> utf8_sequence();

    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<char> open_;  // the containers not yet closed, '[' or '{'
    Want want_ = Want::Value;
};

std::optional<SyntaxError> SyntaxChecker::run() {
    for (;;) {
        skip_white_space();
        switch (want_) {
            case Want::Value:
            case Want::ArrayFirst:
                if (at_end()) {
                    return fail(want_ == Want::ArrayFirst ? "EOF while parsing a list"
                                                          : "EOF while parsing a value");
                }
                if (want_ == Want::ArrayFirst && peek() == ']') {
                    ++i_;
                    open_.pop_back();
                    want_ = after_value();
                    break;
                }
                if (auto e = value()) return e;
                break;
            case Want::ArrayNext:
                if (at_end()) return fail("EOF while parsing a list");
                if (peek() == ',') {
                    ++i_;
                    want_ = Want::Value;
                } else if (peek() == ']') {
                    ++i_;
                    open_.pop_back();
                    want_ = after_value();
                } else {
                    return fail("expected `,` or `]`");
                }
                break;
            case Want::ObjectFirst:
            case Want::ObjectKey:
                if (at_end()) return fail("EOF while parsing an object");
                if (want_ == Want::ObjectFirst && peek() == '}') {
                    ++i_;
                    open_.pop_back();
                    want_ = after_value();
                    break;
                }
                if (peek() != '"') return fail("key must be a string");
                if (auto e = string()) return e;
                want_ = Want::Colon;
                break;
            case Want::Colon:
                if (at_end()) return fail("EOF while parsing an object");
                if (peek() != ':') return fail("expected `:`");
                ++i_;
                want_ = Want::Value;
                break;
            case Want::ObjectNext:
                if (at_end()) return fail("EOF while parsing an object");
                if (peek() == ',') {
                    ++i_;
                    want_ = Want::ObjectKey;
                } else if (peek() == '}') {
                    ++i_;
                    open_.pop_back();
                    want_ = after_value();
                } else {
                    return fail("expected `,` or `}`");
                }
                break;
            case Want::End:
                if (at_end()) return std::nullopt;
                return fail("trailing characters");
        }
    }
}

// A value starts at the current byte (white space already skipped, not at the end).
std::optional<SyntaxError> SyntaxChecker::value() {
    switch (peek()) {
        case '[':
        case '{':
            if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
            open_.push_back(static_cast<char>(peek()));
            want_ = peek() == '[' ? Want::ArrayFirst : Want::ObjectFirst;
            ++i_;
            return std::nullopt;
        case '"':
            if (auto e = string()) return e;
            break;
        case 't':
            if (auto e = literal("true")) return e;
            break;
        case 'f':
            if (auto e = literal("false")) return e;
            break;
        case 'n':
            if (auto e = literal("null")) return e;
            break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                if (auto e = number()) return e;
                break;
            }
            return fail("expected value");
    }
    want_ = after_value();
    return std::nullopt;
}

std::optional<SyntaxError> SyntaxChecker::literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[i_] != c) return fail("invalid literal");
        ++i_;
    }
    return std::nullopt;
}

std::optional<SyntaxError> SyntaxChecker::number() {
    const std::size_t start = i_;
    auto digit = [this] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    auto digits = [&] {
        while (digit()) ++i_;
    };
    if (peek() == '-') {
        ++i_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
    }
    if (peek() == '0') {
        ++i_;
        if (digit()) return fail("invalid number");
    } else {
        digits();
    }
    if (!at_end() && peek() == '.') {
        ++i_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++i_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    // A number too large for a double (1e400, or an integer of hundreds of digits) is refused.
    const std::string token(s_.substr(start, i_ - start));
    if (std::isinf(std::strtod(token.c_str(), nullptr))) {
        return fail_at("number out of range", i_ - 1);
    }
    return std::nullopt;
}

std::optional<SyntaxError> SyntaxChecker::hex4(unsigned& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        unsigned v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return fail("invalid escape");
        }
        code = code * 16 + v;
        ++i_;
    }
    return std::nullopt;
}

// One multi-byte UTF-8 character starting at the current byte, which is 0x80 or above. Only the
// well-formed sequences are taken: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<SyntaxError> SyntaxChecker::utf8_sequence() {
    const unsigned char lead = peek();
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return fail("invalid UTF-8 in string");
    }
    ++i_;
    for (std::size_t k = 1; k < length; ++k) {
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        if (c < low || c > high) return fail("invalid UTF-8 in string");
        low = 0x80;
        high = 0xBF;
        ++i_;
    }
    return std::nullopt;
}

// A string starting at its opening quote.
std::optional<SyntaxError> SyntaxChecker::string() {
    ++i_;
    for (;;) {
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        if (c == '"') {
            ++i_;
            return std::nullopt;
        }
        if (c == '\\') {
            ++i_;
            if (at_end()) return fail("EOF while parsing a string");
            const unsigned char e = peek();
            if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' ||
                e == 'r' || e == 't') {
                ++i_;
                continue;
            }
            if (e != 'u') return fail("invalid escape");
            ++i_;
            unsigned code;
            if (auto err = hex4(code)) return err;
            if (code >= 0xDC00 && code <= 0xDFFF) {
                return fail_at("lone trailing surrogate in hex escape", i_ - 1);
            }
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (at_end()) return fail("EOF while parsing a string");
                if (peek() != '\\') return fail("lone leading surrogate in hex escape");
                ++i_;
                if (at_end()) return fail("EOF while parsing a string");
                if (peek() != 'u') return fail("lone leading surrogate in hex escape");
                ++i_;
                if (auto err = hex4(code)) return err;
                if (code < 0xDC00 || code > 0xDFFF) {
                    return fail_at("lone leading surrogate in hex escape", i_ - 1);
                }
            }
            continue;
        }
        if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
        if (c < 0x80) {
            ++i_;
            continue;
        }
        if (auto err = utf8_sequence()) return err;
    }
}

// ---------------------------------------------------------------------------------------------
// The tree builder: nlohmann's SAX events into a value tree.

class TreeBuilder final : public nlohmann::json_sax<Json> {
public:
    Json root;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool value) override { return put(Json(value)); }
    bool number_integer(number_integer_t value) override {
        // Only a negative integer arrives here, and "-0" is one: it is the double minus zero.
        if (value == 0) return put(Json(-0.0));
        return put(Json(value));
    }
    bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
    bool number_float(number_float_t value, const string_t&) override {
        if (!std::isfinite(value)) return false;
        return put(Json(value));
    }
    bool string(string_t& value) override { return put(Json(std::move(value))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        // A repeated key takes the place of the earlier one: its last value counts.
        slot_ = &(*open_.back())[name];
        *slot_ = nullptr;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        failed_at = position;
        return false;
    }

    std::optional<std::size_t> failed_at;  // nlohmann's count of bytes read at its fault

private:
    Json* place(Json&& value) {
        if (open_.empty()) {
            root = std::move(value);
            return &root;
        }
        Json* top = open_.back();
        if (top->is_array()) {
            top->push_back(std::move(value));
            return &top->back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        if (open_.size() >= kMaxDepth) return false;
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    std::vector<Json*> open_;
    Json* slot_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Describing nodes

void append_hex(std::string& out, std::uint32_t value) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
    (void)ec;
    out.append(buf, end);
}

// Code points that a reader cannot see on the screen, or that turn the text around it:
// controls, invisible format characters, line and paragraph separators, non-characters.
bool non_printing(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || cp == 0x061C ||
           cp == 0x180E || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB) ||
           cp == 0xFFFE || cp == 0xFFFF;
}

// Decodes one UTF-8 character at `at`; `length` 0 means the byte there starts no well-formed
// character.
std::uint32_t decode_utf8(std::string_view s, std::size_t at, std::size_t& length) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
    const unsigned char lead = b(0);
    length = 0;
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    std::size_t n;
    std::uint32_t cp;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (b(k) < low || b(k) > high) return 0;
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    length = n;
    return cp;
}

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length;
        const std::uint32_t cp = decode_utf8(text, i, length);
        if (length == 0) {
            // Not UTF-8 (only a tree built by hand can hold such bytes): the byte in hex.
            out += "\\x";
            const auto byte = static_cast<unsigned char>(text[i]);
            static constexpr char kHex[] = "0123456789abcdef";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (non_printing(cp)) {
                    out += "\\u{";
                    append_hex(out, cp);
                    out += '}';
                } else {
                    out.append(text.substr(i, length));
                }
        }
        i += length;
    }
    out += '"';
    return out;
}

// The shortest digits that read back as `value`, written plainly for decimal exponents from -5
// to 15 (a whole value ends in ".0") and in scientific form outside that range.
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    if (std::signbit(value)) out += '-';
    if (value == 0) return out + "0.0";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                   std::chars_format::scientific);
    (void)ec;
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    const std::string_view exp_text = sci.substr(e_at + 1);
    std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0),
                    exp_text.data() + exp_text.size(), exponent);
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, whole);
                out += '.';
                out += digits.substr(whole);
            }
        }
        return out;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    // nlohmann's parser is lenient in two ways that we are not: it skips a byte-order mark at
    // the start, and it takes a zero byte for the end of the input (so "[1]\0x" would read as
    // [1]). Neither can be part of a JSON text, so such a text goes straight to the checker.
    const bool lenient = text.substr(0, kBom.size()) == kBom ||
                         text.find('\0') != std::string_view::npos;
    std::optional<std::size_t> nlohmann_fault;
    if (!lenient) {
        try {
            TreeBuilder builder;
            if (Json::sax_parse(text.data(), text.data() + text.size(), &builder,
                                Json::input_format_t::json, true, false)) {
                return std::move(builder.root);
            }
            nlohmann_fault = builder.failed_at;
        } catch (const std::bad_alloc&) {
            return err(std::string("out of memory while parsing a value"));
        } catch (...) {
            // Nothing of nlohmann's own message is passed on; the checker names the fault.
        }
    }
    try {
        if (auto fault = SyntaxChecker(text).run()) {
            return err(std::string(fault->message) + position_text(text, fault->offset));
        }
    } catch (...) {
    }
    // The two grammars agree, so this is not expected; still, say something true.
    const std::size_t at = nlohmann_fault && *nlohmann_fault > 0 ? *nlohmann_fault - 1 : 0;
    return err("invalid JSON" + position_text(text, std::min(at, text.size())));
}

std::string describe_node(const Json& node) {
    switch (node.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return *node.get_ptr<const Json::boolean_t*>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(*node.get_ptr<const Json::number_integer_t*>()) +
                   "`";
        case Json::value_t::number_unsigned:
            return "integer `" +
                   std::to_string(*node.get_ptr<const Json::number_unsigned_t*>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(*node.get_ptr<const Json::number_float_t*>()) +
                   "`";
        case Json::value_t::string:
            return "string " + quoted_text(*node.get_ptr<const Json::string_t*>());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            break;
    }
    return "unit value";
}

}  // namespace vorn
