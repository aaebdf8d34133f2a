// The JSON parser: one walk over the text that checks it and builds the value tree.
//
// It keeps to strict JSON: no byte-order mark, no zero byte as the end of the input, no
// comments, nesting at most kMaxDepth deep, strings of well-formed UTF-8 only. A text it refuses
// gets the first fault named in our own words with the position of the offending byte, never a
// piece of the body.
//
// The same walk builds the whole tree (parse_json), nothing (check_json), or a root array's
// elements one at a time (parse_json_elements). What it builds is counted against the reading's
// memory limit as it goes (json_memory.hpp), and whatever it leaves behind on a failure is torn
// down without allocating.
#include "json_parse.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "json_memory.hpp"
#include "vorn/base/text.hpp"

using vorn::base::decode_utf8;
using vorn::base::err;
using vorn::base::hex_digit_value;
using vorn::base::Result;
using vorn::base::Unit;
using vorn::base::Utf8Char;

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
    bool positioned =
        true;  // false for the memory limit, which no byte of the text is at fault for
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

// What a walk builds.
enum class Build {
    Tree,      // the whole tree
    Nothing,   // nothing: the text is only checked
    Elements,  // each element of the root array, one at a time
};

class Parser {
  public:
    Parser(std::string_view text, Build build, json_memory::Budget& budget)
        : s_(text), build_(build), budget_(budget) {}
    ~Parser() { release_json(element_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // A value written "-0" inside fewer than `depth` containers is the integer 0.
    void integer_zero_above(std::size_t depth) { integer_zero_depth_ = depth; }
    void sink(JsonElementSink* sink) { sink_ = sink; }

    // The tree into `root` (Build::Tree), or the first fault.
    std::optional<SyntaxError> run(Json& root);
    const JsonShape& shape() const { return shape_; }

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
    // A container not yet closed: the node being built, or null where nothing is built.
    struct Open {
        Json* node;
        bool array;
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
    SyntaxError past_limit() const { return {json_memory::kLimitText, i_, false}; }
    Want after_value() const {
        if (depth_ == 0) return Want::End;
        return open_[depth_ - 1].array ? Want::ArrayNext : Want::ObjectNext;
    }

    // Whether the value that starts now is built: everywhere in a tree, nowhere in a check, and
    // inside the root array's elements.
    bool builds() const {
        if (build_ == Build::Elements) return depth_ > 0 && !stopped_;
        return build_ == Build::Tree;
    }
    bool charge(std::size_t bytes) { return budget_.charge(bytes); }

    std::optional<SyntaxError> place(Json&& value, Json*& at);
    std::optional<SyntaxError> completed();
    std::optional<SyntaxError> close() {
        --depth_;
        return completed();
    }
    std::optional<SyntaxError> key();

    std::optional<SyntaxError> value();
    std::optional<SyntaxError> literal(std::string_view word);
    std::optional<SyntaxError> number();
    std::size_t string_length() const;
    std::optional<SyntaxError> string(std::string* out);
    std::optional<SyntaxError> escape(std::string* out);
    std::optional<SyntaxError> hex4(std::uint32_t& code);

    std::string_view s_;
    Build build_;
    json_memory::Budget& budget_;
    std::size_t integer_zero_depth_ = 0;
    JsonElementSink* sink_ = nullptr;

    std::size_t i_ = 0;
    Json* root_ = nullptr;
    std::array<Open, kMaxDepth> open_{};
    std::size_t depth_ = 0;
    Json* slot_ = nullptr;
    std::string key_;  // the key being read, kept for its capacity
    Want want_ = Want::Value;
    JsonShape shape_;

    Json element_;                  // the element being built (Build::Elements)
    std::size_t element_used_ = 0;  // the budget's count when it began
    bool stopped_ = false;          // the sink wants no more elements
};

std::optional<SyntaxError> Parser::run(Json& root) {
    root_ = &root;
    for (;;) {
        if (stopped_) return std::nullopt;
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
                    if (auto e = close()) return e;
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
                    if (auto e = close()) return e;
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
                    if (auto e = close()) return e;
                    break;
                }
                if (peek() != '"') return fail("key must be a string");
                if (auto e = key()) return e;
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

// Where a new value goes: the root, the element being built, the end of the open array, or the
// slot of the open object's last key. An array grows by doubling, counted before it grows.
std::optional<SyntaxError> Parser::place(Json&& value, Json*& at) {
    if (depth_ == 0) {
        *root_ = std::move(value);
        at = root_;
        return std::nullopt;
    }
    const Open& top = open_[depth_ - 1];
    if (top.node == nullptr) {
        element_ = std::move(value);
        at = &element_;
        return std::nullopt;
    }
    if (top.array) {
        auto& array = *top.node->get_ptr<Json::array_t*>();
        if (array.size() == array.capacity()) {
            const std::size_t capacity = array.capacity();
            const std::size_t grown = json_memory::next_capacity(capacity);
            if (!charge(json_memory::storage_bytes<Json>(grown))) return past_limit();
            array.reserve(grown);
            budget_.credit(json_memory::storage_bytes<Json>(capacity));
        }
        array.push_back(std::move(value));
        at = &array.back();
        return std::nullopt;
    }
    *slot_ = std::move(value);
    at = slot_;
    return std::nullopt;
}

// A value has ended inside `depth_` open containers.
std::optional<SyntaxError> Parser::completed() {
    want_ = after_value();
    if (depth_ != 1) return std::nullopt;
    ++shape_.count;
    if (build_ != Build::Elements || stopped_) return std::nullopt;
    const std::size_t built = budget_.used() - element_used_;
    const JsonElementSink::Next next = sink_->take(element_);
    release_json(element_);
    budget_.credit(built);
    if (next == JsonElementSink::Next::OverLimit) return past_limit();
    stopped_ = next == JsonElementSink::Next::Stop;
    return std::nullopt;
}

// A member's key, from its opening quote. A repeated key takes the place of the earlier one:
// its last value counts.
std::optional<SyntaxError> Parser::key() {
    Json* object = open_[depth_ - 1].node;
    if (object == nullptr) return string(nullptr);
    const std::size_t start = i_;
    key_.clear();
    if (auto e = string(&key_)) return e;
    auto& members = *object->get_ptr<Json::object_t*>();
    auto [member, fresh] = members.try_emplace(key_);
    if (fresh) {
        if (!charge(json_memory::member_bytes(i_ - start - 2))) return past_limit();
    } else {
        // The earlier value stays counted: a text that repeats its keys pays for each value.
        release_json(member->second);
    }
    slot_ = &member->second;
    return std::nullopt;
}

// A value starts at the current byte (white space already skipped, not at the end).
std::optional<SyntaxError> Parser::value() {
    if (depth_ == 1) element_used_ = budget_.used();
    const bool build = builds();
    Json* at = nullptr;
    switch (peek()) {
        case '[':
        case '{': {
            if (depth_ >= kMaxDepth) return fail("recursion limit exceeded");
            const bool array = peek() == '[';
            if (depth_ == 0) shape_.array = array;
            Json* node = nullptr;
            if (build) {
                if (!charge(array ? json_memory::kArrayBytes : json_memory::kObjectBytes)) {
                    return past_limit();
                }
                if (auto e = place(array ? Json::array() : Json::object(), node)) return e;
            }
            open_[depth_++] = Open{node, array};
            want_ = array ? Want::ArrayFirst : Want::ObjectFirst;
            ++i_;
            return std::nullopt;
        }
        case '"': {
            if (!build) {
                if (auto e = string(nullptr)) return e;
                break;
            }
            // Counted, and given its room, by its length in the text, which its own is not
            // above.
            const std::size_t length = string_length();
            if (!charge(json_memory::string_bytes(length))) return past_limit();
            std::string text;
            text.reserve(length);
            if (auto e = string(&text)) return e;
            if (auto e = place(Json(std::move(text)), at)) return e;
            break;
        }
        case 't':
            if (auto e = literal("true")) return e;
            if (build) {
                if (auto e = place(Json(true), at)) return e;
            }
            break;
        case 'f':
            if (auto e = literal("false")) return e;
            if (build) {
                if (auto e = place(Json(false), at)) return e;
            }
            break;
        case 'n':
            if (auto e = literal("null")) return e;
            if (build) {
                if (auto e = place(Json(nullptr), at)) return e;
            }
            break;
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                if (auto e = number()) return e;
                break;
            }
            return fail("expected value");
    }
    return completed();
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
    const bool build = builds();
    Json* at = nullptr;
    if (integer && negative) {
        std::int64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            if (!build) return std::nullopt;
            if (value != 0) return place(Json(value), at);
            if (depth_ < integer_zero_depth_) return place(Json(std::int64_t{0}), at);
            return place(Json(-0.0), at);
        }
    } else if (integer) {
        std::uint64_t value = 0;
        if (std::from_chars(first, last, value).ec == std::errc()) {
            if (!build) return std::nullopt;
            return place(Json(value), at);
        }
    }
    // A number too large for a double (1e400, or an integer of hundreds of digits) is refused.
    const double value = decimal_to_double(token);
    if (std::isinf(value)) return fail_at("number out of range", i_ - 1);
    if (!build) return std::nullopt;
    return place(Json(value), at);
}

// The length of the string that starts at the current byte (its opening quote), up to its
// closing quote or the end of the text, without reading its escapes.
std::size_t Parser::string_length() const {
    std::size_t j = i_ + 1;
    while (j < s_.size() && s_[j] != '"') j += s_[j] == '\\' ? 2 : 1;
    return std::min(j, s_.size()) - i_ - 1;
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

// An escape, starting at the byte after its backslash, into `out` (when there is one).
std::optional<SyntaxError> Parser::escape(std::string* out) {
    if (at_end()) return fail("EOF while parsing a string");
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kLetters.find(s_[i_]); k != std::string_view::npos) {
        if (out) out->push_back(kMeanings[k]);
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
    if (out) append_utf8(*out, code);
    return std::nullopt;
}

// A string starting at its opening quote, its text appended to `out` (when there is one). Runs
// of bytes that stand for themselves are copied whole.
std::optional<SyntaxError> Parser::string(std::string* out) {
    ++i_;
    std::size_t run = i_;
    for (;;) {
        if (at_end()) return fail("EOF while parsing a string");
        const unsigned char c = peek();
        if (c == '"' || c == '\\') {
            if (out) out->append(s_.data() + run, i_ - run);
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

std::string error_text(std::string_view text, const SyntaxError& fault) {
    std::string out(fault.message);
    if (fault.positioned) out += position_text(text, fault.offset);
    return out;
}

// The whole tree; "-0" inside fewer than `integer_zero_depth` containers is the integer 0.
Result<Json> parse(std::string_view text, std::size_t integer_zero_depth,
                   std::size_t limit = json_memory::kLimit) {
    Json root;
    std::optional<SyntaxError> fault;
    try {
        json_memory::Budget budget(limit);
        Parser parser(text, Build::Tree, budget);
        parser.integer_zero_above(integer_zero_depth);
        fault = parser.run(root);
    } catch (...) {
        // Nothing but a failed allocation can throw while the tree grows.
        release_json(root);
        return err(std::string(json_memory::kOutOfMemoryText));
    }
    if (fault) {
        release_json(root);
        return err(error_text(text, *fault));
    }
    return root;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
    return parse(text, 0);
}

Result<Json> parse_json_call(std::string_view text) {
    // The message, its arguments' object, an argument's value: "-0" in these is the integer 0.
    return parse(text, 3);
}

Result<Json> parse_json_within(std::string_view text, std::size_t limit) {
    return parse(text, 0, limit);
}

Result<JsonShape> check_json(std::string_view text) {
    json_memory::Budget budget;
    Parser parser(text, Build::Nothing, budget);
    Json root;
    if (auto fault = parser.run(root)) return err(error_text(text, *fault));
    return parser.shape();
}

Result<Unit> parse_json_elements(std::string_view text, JsonElementSink& sink,
                                 json_memory::Budget& budget) {
    Json root;
    try {
        Parser parser(text, Build::Elements, budget);
        parser.sink(&sink);
        if (auto fault = parser.run(root)) return err(error_text(text, *fault));
    } catch (...) {
        // Nothing but a failed allocation can throw, here or in the sink.
        return err(std::string(json_memory::kOutOfMemoryText));
    }
    return Unit{};
}

void release_json(Json& tree) noexcept {
    auto has_children = [](const Json& node) {
        if (const auto* array = node.get_ptr<const Json::array_t*>()) return !array->empty();
        if (const auto* object = node.get_ptr<const Json::object_t*>()) return !object->empty();
        return false;
    };
    // The path from the root (or, in a tree deeper than the path can hold, from some node on
    // the way) to the node whose last child goes next.
    constexpr std::size_t kPath = 64;
    std::array<Json*, kPath> path{};
    std::size_t depth = 0;
    for (;;) {
        if (depth == 0) {
            if (!has_children(tree)) break;
            path[depth++] = &tree;
        }
        Json& top = *path[depth - 1];
        auto* array = top.get_ptr<Json::array_t*>();
        auto* object = top.get_ptr<Json::object_t*>();
        if (!has_children(top)) {
            --depth;  // its parent drops it next
            continue;
        }
        Json& last = array ? array->back() : std::prev(object->end())->second;
        if (has_children(last)) {
            if (depth == kPath) {
                // Keep the lower half; the upper one is walked down again from the root.
                std::copy(path.begin() + kPath / 2, path.end(), path.begin());
                depth -= kPath / 2;
            }
            path[depth++] = &last;
            continue;
        }
        // A scalar or an empty container: destroying it allocates nothing.
        if (array) {
            array->pop_back();
        } else {
            object->erase(std::prev(object->end()));
        }
    }
    tree = nullptr;
}

}  // namespace vorn::client
