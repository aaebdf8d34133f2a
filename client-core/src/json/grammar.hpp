#pragma once
// The JSON grammar as our parser reads it, written once: a walk over the text that checks it and
// tells a sink what it meets, so that the same steps build the value tree, check a text without
// building anything, or count what a tree of it would take (parse.cpp).
//
// It keeps to strict JSON: no byte-order mark, no zero byte as the end of the input, no
// comments, nesting at most the sink's kMaxDepth deep, strings of well-formed UTF-8 only. A text
// it refuses gets the first fault named in our own words with the offset of the offending byte,
// never a piece of the text.
//
// A sink has, for a value inside `depth` open containers (all inline, so that a sink that
// ignores a step costs nothing there):
//   kMaxDepth                      the deepest nesting it takes
//   kDecodes                       whether it ever wants a string's text (else no string is
//                                  decoded, and builds, key_text, text_room and text are never
//                                  asked)
//   bool builds(depth)             whether the value that starts now is built: a string of it is
//                                  decoded into its own text
//   std::string* key_text(depth)   where the key of the object open at `depth` goes, or null
//   void value(depth, in_array)    a value starts (in_array: inside an array)
//   bool open(depth, array)        an array or object starts
//   bool key(depth, length)        a member's key has been read (`length`: its bytes in the text)
//   bool text_room(length, text)   a string that is built, before it is read (`length`: its bytes
//                                  in the text, or what there is of it)
//   bool text(depth, text)         a string that is built has been read into `text`
//   void passed_text(depth, length) a string that is not built has been read
//   bool boolean(depth, value), bool null(depth)
//   Number number(depth, token, negative, integer)   a number's token, its form checked
//   Next completed(depth)          a value has ended (a scalar, or a container closed)
// where false (PastLimit) says that what the sink holds is past the memory limit.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "json/memory.hpp"
#include "json/word_scan.hpp"
#include "vorn/base/text.hpp"

namespace vorn::client::json_grammar {

// Why a text is refused.
struct Fault {
    std::string_view message;
    std::size_t offset;  // the offending byte, or the text's size at the end of input
    // False for the memory limit, which no byte of the text is at fault for.
    bool positioned = true;
};

// After a value: the next one, the end of the walk (nothing more is wanted of the text), or the
// memory limit.
enum class Next { More, Stop, PastLimit };
// A number: taken, refused as out of range, or past the memory limit.
enum class Number { Taken, OutOfRange, PastLimit };

// Of eight string bytes, those that need a look of their own: a quote, a backslash, a control
// character, a byte of a multi-byte character (and, by a borrow, maybe a neighbour).
constexpr std::uint64_t special_bytes(std::uint64_t w) {
    using namespace word_scan;
    return (w & kHighs) | bytes_below(w, 0x20) | bytes_equal(w, '"') | bytes_equal(w, '\\');
}

// A string's text where nobody wants it.
struct Discard {
    void append(const char*, std::size_t) {}
    void push_back(char) {}
};

template <class Out>
void append_utf8(Out& out, std::uint32_t code_point) {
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

template <class Sink>
class Walk {
  public:
    // The sink is made of `args`, and lives as long as the walk: it is held in place rather
    // than by reference, so that what it counts never makes the walk read its own state again.
    template <class... Args>
    explicit Walk(std::string_view text, Args&&... args)
        : begin_(text.data()),
          p_(text.data()),
          end_(text.data() + text.size()),
          sink_(std::forward<Args>(args)...) {}

    // Whether the text passes (or the sink wanted no more of it); else fault() says why.
    bool run();
    const Fault& fault() const { return fault_; }
    Sink& sink() { return sink_; }

  private:
    bool at_end() const { return p_ == end_; }
    std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }
    void skip_white_space() {
        const char* p = p_;
        while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
        p_ = p;
    }
    bool digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
    void digits() {
        while (digit()) ++p_;
    }
    bool fail(std::string_view message) { return fail_at(message, offset()); }
    bool fail_at(std::string_view message, std::size_t at) {
        fault_ = {message, at};
        return false;
    }
    bool past_limit() {
        fault_ = {json_memory::kLimitText, offset(), false};
        return false;
    }

    bool scalar();
    bool member();
    bool key();
    bool text();
    std::size_t string_length() const;
    template <class Out>
    bool string(Out& out, std::size_t& length);
    // Out of line, so that the path of a plain string stays short.
    template <class Out>
    [[gnu::noinline]] bool string_rest(Out& out, const char* start, std::size_t& length);
    template <class Out>
    bool escape(Out& out);
    bool hex4(std::uint32_t& code);
    bool literal(std::string_view word);
    bool number();

    const char* begin_;
    const char* p_;
    const char* end_;
    Sink sink_;
    std::array<bool, Sink::kMaxDepth> arrays_{};  // for each open container, whether an array
    std::size_t depth_ = 0;
    Fault fault_{};
};

template <class Sink>
bool Walk<Sink>::run() {
    for (;;) {
        // A value: a scalar, an empty container, or the opening of one (and of an object, its
        // first key).
        skip_white_space();
        if (at_end()) return fail("EOF while parsing a value");
        sink_.value(depth_, depth_ > 0 && arrays_[depth_ - 1]);
        if (*p_ == '[' || *p_ == '{') {
            if (depth_ >= Sink::kMaxDepth) return fail("recursion limit exceeded");
            const bool array = *p_ == '[';
            if (!sink_.open(depth_, array)) return past_limit();
            arrays_[depth_++] = array;
            ++p_;
            skip_white_space();
            if (at_end())
                return fail(array ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*p_ == (array ? ']' : '}')) {
                ++p_;
                --depth_;
            } else {
                if (!array && !member()) return false;
                continue;
            }
        } else if (!scalar()) {
            return false;
        }
        // After a value: the containers it closes, then a comma and the next value, or the end.
        for (;;) {
            switch (sink_.completed(depth_)) {
                case Next::More:
                    break;
                case Next::Stop:
                    return true;
                case Next::PastLimit:
                    return past_limit();
            }
            skip_white_space();
            if (depth_ == 0) return at_end() || fail("trailing characters");
            const bool array = arrays_[depth_ - 1];
            if (at_end())
                return fail(array ? "EOF while parsing a list" : "EOF while parsing an object");
            if (*p_ == ',') {
                ++p_;
                if (!array) {
                    skip_white_space();
                    if (at_end()) return fail("EOF while parsing an object");
                    if (!member()) return false;
                }
                break;
            }
            if (*p_ != (array ? ']' : '}')) {
                return fail(array ? "expected `,` or `]`" : "expected `,` or `}`");
            }
            ++p_;
            --depth_;
        }
    }
}

// A value other than an array or an object, at its first byte.
template <class Sink>
bool Walk<Sink>::scalar() {
    switch (*p_) {
        case '"':
            return text();
        case 't':
            if (!literal("true")) return false;
            return sink_.boolean(depth_, true) || past_limit();
        case 'f':
            if (!literal("false")) return false;
            return sink_.boolean(depth_, false) || past_limit();
        case 'n':
            if (!literal("null")) return false;
            return sink_.null(depth_) || past_limit();
        default:
            if (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')) return number();
            return fail("expected value");
    }
}

// A member's key and its colon, from the key's first byte.
template <class Sink>
bool Walk<Sink>::member() {
    if (*p_ != '"') return fail("key must be a string");
    if (!key()) return false;
    skip_white_space();
    if (at_end()) return fail("EOF while parsing an object");
    if (*p_ != ':') return fail("expected `:`");
    ++p_;
    return true;
}

template <class Sink>
bool Walk<Sink>::key() {
    std::size_t length = 0;
    bool read = false;
    if constexpr (Sink::kDecodes) {
        if (std::string* text = sink_.key_text(depth_)) {
            text->clear();
            read = string(*text, length);
        } else {
            Discard none;
            read = string(none, length);
        }
    } else {
        Discard none;
        read = string(none, length);
    }
    if (!read) return false;
    return sink_.key(depth_, length) || past_limit();
}

// A string as a value, from its opening quote.
template <class Sink>
bool Walk<Sink>::text() {
    std::size_t length = 0;
    if constexpr (Sink::kDecodes) {
        if (sink_.builds(depth_)) {
            // Given its room by its length in the text, which its own is not above.
            std::string text;
            if (!sink_.text_room(string_length(), text)) return past_limit();
            if (!string(text, length)) return false;
            return sink_.text(depth_, std::move(text)) || past_limit();
        }
    }
    Discard none;
    if (!string(none, length)) return false;
    sink_.passed_text(depth_, length);
    return true;
}

// The length of the string that starts at the current byte (its opening quote), up to its
// closing quote or the end of the text, without reading its escapes.
template <class Sink>
std::size_t Walk<Sink>::string_length() const {
    const char* q = p_ + 1;
    while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
    return static_cast<std::size_t>((q < end_ ? q : end_) - p_ - 1);
}

// A string from its opening quote, its text appended to `out`; `length`, its bytes between the
// quotes. Runs of bytes that stand for themselves are passed eight at a time, and copied whole.
// A string without escapes or multi-byte characters (most are) is read here, the rest of any
// other by string_rest.
template <class Sink>
template <class Out>
bool Walk<Sink>::string(Out& out, std::size_t& length) {
    const char* start = ++p_;
    while (end_ - p_ >= 8) {
        if (const std::uint64_t flags = special_bytes(word_scan::load(p_))) {
            p_ += word_scan::first_flagged(flags);
            if (*p_ != '"') break;
            out.append(start, static_cast<std::size_t>(p_ - start));
            length = static_cast<std::size_t>(p_ - start);
            ++p_;
            return true;
        }
        p_ += 8;
    }
    return string_rest(out, start, length);
}

// The rest of the string that starts at `start`, from the current byte on.
template <class Sink>
template <class Out>
bool Walk<Sink>::string_rest(Out& out, const char* start, std::size_t& length) {
    const char* run = start;
    for (;;) {
        // Up to the first byte that may need a look; the bytes one at a time from there.
        while (end_ - p_ >= 8) {
            if (const std::uint64_t flags = special_bytes(word_scan::load(p_))) {
                p_ += word_scan::first_flagged(flags);
                break;
            }
            p_ += 8;
        }
        if (at_end()) return fail("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            out.append(run, static_cast<std::size_t>(p_ - run));
            length = static_cast<std::size_t>(p_ - start);
            ++p_;
            return true;
        }
        if (c == '\\') {
            out.append(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            if (!escape(out)) return false;
            run = p_;
        } else if (c < 0x20) {
            return fail("control character (\\u0000-\\u001F) found while parsing a string");
        } else if (c < 0x80) {
            ++p_;
        } else {
            const base::Utf8Char character =
                base::decode_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)));
            if (character.length == 0) {
                const std::size_t at = offset() + character.fault;
                const auto size = static_cast<std::size_t>(end_ - begin_);
                if (at >= size) return fail_at("EOF while parsing a string", size);
                return fail_at("invalid UTF-8 in string", at);
            }
            p_ += character.length;
        }
    }
}

// An escape, from the byte after its backslash, into `out`.
template <class Sink>
template <class Out>
bool Walk<Sink>::escape(Out& out) {
    if (at_end()) return fail("EOF while parsing a string");
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (const std::size_t k = kLetters.find(*p_); k != std::string_view::npos) {
        out.push_back(kMeanings[k]);
        ++p_;
        return true;
    }
    if (*p_ != 'u') return fail("invalid escape");
    ++p_;
    std::uint32_t code;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) {
        return fail_at("lone trailing surrogate in hex escape", offset() - 1);
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
        // A leading surrogate: its trailing one must follow at once.
        if (at_end()) return fail("EOF while parsing a string");
        if (*p_ != '\\') return fail("lone leading surrogate in hex escape");
        ++p_;
        if (at_end()) return fail("EOF while parsing a string");
        if (*p_ != 'u') return fail("lone leading surrogate in hex escape");
        ++p_;
        std::uint32_t low;
        if (!hex4(low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) {
            return fail_at("lone leading surrogate in hex escape", offset() - 1);
        }
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, code);
    return true;
}

template <class Sink>
bool Walk<Sink>::hex4(std::uint32_t& code) {
    code = 0;
    for (int k = 0; k < 4; ++k) {
        if (at_end()) return fail("EOF while parsing a string");
        const int v = base::hex_digit_value(*p_);
        if (v < 0) return fail("invalid escape");
        code = code * 16 + static_cast<std::uint32_t>(v);
        ++p_;
    }
    return true;
}

template <class Sink>
bool Walk<Sink>::literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
        std::memcmp(p_, word.data(), word.size()) == 0) {
        p_ += word.size();
        return true;
    }
    // Where it goes wrong.
    for (char c : word) {
        if (at_end()) return fail("EOF while parsing a value");
        if (*p_ != c) return fail("invalid literal");
        ++p_;
    }
    return true;
}

// A number's form: an optional minus, digits without a leading zero, an optional fraction and
// exponent. What it stands for is the sink's to say.
template <class Sink>
bool Walk<Sink>::number() {
    const char* start = p_;
    const bool negative = *p_ == '-';
    bool integer = true;
    if (negative) {
        ++p_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
    }
    if (*p_ == '0') {
        ++p_;
        if (digit()) return fail("invalid number");
    } else {
        digits();
    }
    if (!at_end() && *p_ == '.') {
        integer = false;
        ++p_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    if (!at_end() && (*p_ == 'e' || *p_ == 'E')) {
        integer = false;
        ++p_;
        if (!at_end() && (*p_ == '+' || *p_ == '-')) ++p_;
        if (at_end()) return fail("EOF while parsing a value");
        if (!digit()) return fail("invalid number");
        digits();
    }
    const std::string_view token(start, static_cast<std::size_t>(p_ - start));
    switch (sink_.number(depth_, token, negative, integer)) {
        case Number::Taken:
            return true;
        case Number::OutOfRange:
            return fail_at("number out of range", offset() - 1);
        case Number::PastLimit:
            break;
    }
    return past_limit();
}

}  // namespace vorn::client::json_grammar
