// The JSON parser: one walk over the text that checks it and builds the value tree.
//
// It keeps to strict JSON: no byte-order mark, no zero byte as the end of the input, no
// comments, nesting at most kMaxDepth deep, strings of well-formed UTF-8 only. A text it refuses
// gets the first fault named in our own words with the position of the offending byte, never a
// piece of the body.
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vorn/client/json.hpp"
#include "vorn/client/text.hpp"

namespace vorn::client {
namespace {

// Deepest nesting of arrays and objects that a document may have. The tree and everything that
// walks it stay far from the stack's end, whatever a server sends.
constexpr std::size_t kMaxDepth = 128;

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

// A number's digits as a double, whatever the program's locale says about decimal points.
// Nothing on the number itself: a double too large for its digits is infinite.
double decimal_to_double(std::string_view digits) {
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc()) return value;
    // Out of range: too large, or so small that it rounds to zero. The C library tells which,
    // read in the "C" locale.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(digits);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

void append_utf8(std::string& out, std::uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

class Parser {
  public:
    explicit Parser(std::string_view text) : s_(text) {}

    // The tree into `root`, or the first fault.
    std::optional<SyntaxError> run(Json& root);

  private:
    enum class Want {
        Value,
        ArrayFirst,
        ArrayNext,
        ObjectFirst,
        ObjectKey,
        Colon,
        ObjectNext,
        End
    };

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
        return open_.back()->is_array() ? Want::ArrayNext : Want::ObjectNext;
    }

    // Where a new value goes: the root, the end of the open array, or the slot of the open
    // object's last key.
    Json* place(Json&& value) {
        if (open_.empty()) {
            *root_ = std::move(value);
            return root_;
        }
        Json* top = open_.back();
        if (top->is_array()) {
            auto& array = *top->get_ptr<Json::array_t*>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    void close() {
        open_.pop_back();
        want_ = after_value();
    }
    void key(const std::string& name) {
        // A repeated key takes the place of the earlier one: its last value counts.
        auto& object = *open_.back()->get_ptr<Json::object_t*>();
        auto [member, fresh] = object.try_emplace(name);
        if (!fresh) member->second = nullptr;
        slot_ = &member->second;
    }

    std::optional<SyntaxError> value();
    std::optional<SyntaxError> literal(std::string_view word);
    std::optional<SyntaxError> number();
    std::optional<SyntaxError> string(std::string& out);
    std::optional<SyntaxError> escape(std::string& out);
    std::optional<SyntaxError> hex4(std::uint32_t& code);

    std::string_view s_;
    std::size_t i_ = 0;
    Json* root_ = nullptr;
    std::vector<Json*> open_;  // the containers not yet closed
    Json* slot_ = nullptr;
    std::string key_;  // the key being read, kept for its capacity
    Want want_ = Want::Value;
};

std::optional<SyntaxError> Parser::run(Json& root) {
    root_ = &root;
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
                    close();
                    break;
                }
                if (auto e = value()) return e;
                break;
            case Want::ArrayNext:
            case Want::ObjectNext: {
                const bool array = want_ == Want::ArrayNext;
                if (at_end()) {
                    return fail(array ? "EOF while parsing a list" : "EOF while parsing an object");
                }
                if (peek() == ',') {
                    ++i_;
                    want_ = array ? Want::Value : Want::ObjectKey;
                } else if (peek() == static_cast<unsigned char>(array ? ']' : '}')) {
                    ++i_;
                    close();
                } else {
                    return fail(array ? "expected `,` or `]`" : "expected `,` or `}`");
                }
                break;
            }
            case Want::ObjectFirst:
            case Want::ObjectKey:
                if (at_end()) return fail("EOF while parsing an object");
                if (want_ == Want::ObjectFirst && peek() == '}') {
                    ++i_;
                    close();
                    break;
                }
                if (peek() != '"') return fail("key must be a string");
                key_.clear();
                if (auto e = string(key_)) return e;
                key(key_);
                want_ = Want::Colon;
                break;
            case Want::Colon:
                if (at_end()) return fail("EOF while parsing an object");
                if (peek() != ':') return fail("expected `:`");
                ++i_;
                want_ = Want::Value;
                break;
            case Want::End:
                if (at_end()) return std::nullopt;
                return fail("trailing characters");
        }
    }
}

// A value starts at the current byte (white space already skipped, not at the end).
std::optional<SyntaxError> Parser::value() {
    switch (peek()) {
        case '[':
        case '{': {
            if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
            const bool array = peek() == '[';
            open_.push_back(place(array ? Json::array() : Json::object()));
            want_ = array ? Want::ArrayFirst : Want::ObjectFirst;
            ++i_;
            return std::nullopt;
        }
        case '"': {
            std::string text;
            if (auto e = string(text)) return e;
            place(Json(std::move(text)));
            break;
        }
        case 't':
            if (auto e = literal("true")) return e;
            place(Json(true));
            break;
        case 'f':
            if (auto e = literal("false")) return e;
            place(Json(false));
            break;
        case 'n':
            if (auto e = literal("null")) return e;
            place(Json(nullptr));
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

std::optional<SyntaxError> Parser::literal(std::string_view word) {
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (s_[i_] != c) return fail("invalid literal");
        ++i_;
    }
    return std::nullopt;
}

// A number is an unsigned integer when it has no fraction, exponent or sign, a signed integer
// when it is negative and has neither, and a double otherwise or when it does not fit: "-0" is
// the double minus zero.
std::optional<SyntaxError> Parser::number() {
    const std::size_t start = i_;
    auto digit = [this] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    auto digits = [&] {
        while (digit()) ++i_;
    };
    const bool negative = peek() == '-';
    bool integer = true;
    if (negative) {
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
        integer = false;
        ++i_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        integer = false;
        ++i_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    const std::string_view token = s_.substr(start, i_ - start);
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (integer && negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            place(value == 0 ? Json(-0.0) : Json(value));
            return std::nullopt;
        }
    } else if (integer) {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            place(Json(value));
            return std::nullopt;
        }
    }
    // A number too large for a double (1e400, or an integer of hundreds of digits) is refused.
    const double value = decimal_to_double(token);
    if (std::isinf(value)) return fail_at("number out of range", i_ - 1);
    place(Json(value));
    return std::nullopt;
}

std::optional<SyntaxError> Parser::hex4(std::uint32_t& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return fail("EOF while parsing a string");
        const int v = hex_digit_value(s_[i_]);
        if (v < 0) return fail("invalid escape");
        code = code * 16 + static_cast<std::uint32_t>(v);
        ++i_;
    }
    return std::nullopt;
}

// An escape, starting at the byte after its backslash, into `out`.
std::optional<SyntaxError> Parser::escape(std::string& out) {
    if (at_end()) return fail("EOF while parsing a string");
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kLetters.find(s_[i_]); k != std::string_view::npos) {
        out.push_back(kMeanings[k]);
        ++i_;
        return std::nullopt;
    }
    if (peek() != 'u') return fail("invalid escape");
    ++i_;
    std::uint32_t code;
    if (auto e = hex4(code)) return e;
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
        std::uint32_t low;
        if (auto e = hex4(low)) return e;
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail_at("lone leading surrogate in hex escape", i_ - 1);
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return std::nullopt;
}

// A string starting at its opening quote, its text appended to `out`. Runs of bytes that stand
// for themselves are copied whole.
std::optional<SyntaxError> Parser::string(std::string& out) {
    ++i_;
    std::size_t run = i_;
    for (;;) {
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        if (c == '"' || c == '\\') {
            out.append(s_.data() + run, i_ - run);
            ++i_;
            if (c == '"') return std::nullopt;
            if (auto e = escape(out)) return e;
            run = i_;
            continue;
        }
        if (c < 0x20) {
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c < 0x80) {
            ++i_;
            continue;
        }
        const Utf8Char character = decode_utf8(s_.substr(i_));
        if (character.length == 0) {
            const std::size_t at = i_ + character.fault;
            if (at >= s_.size()) return fail_at("EOF while parsing a string", s_.size());
            return fail_at("invalid UTF-8 in string", at);
        }
        i_ += character.length;
    }
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    std::optional<SyntaxError> fault;
    Json root;
    try {
        fault = Parser(text).run(root);
    } catch (...) {
        // Nothing but a failed allocation can throw while the tree grows.
        return err(std::string("out of memory while parsing a value"));
    }
    if (fault) return err(std::string(fault->message) + position_text(text, fault->offset));
    return root;
}

}  // namespace vorn::client
