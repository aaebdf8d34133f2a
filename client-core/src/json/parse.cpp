// The JSON parser: one walk over the text (grammar.hpp) that checks it and tells a sink
// what it meets.
//
// It keeps to strict JSON: no byte-order mark, no zero byte as the end of the input, no
// comments, nesting at most kTreeMaxDepth deep, strings of well-formed UTF-8 only. A text it
// refuses gets the first fault named in our own words with the position of the offending byte,
// never a piece of the body.
//
// The same walk builds the whole tree (parse_json), nothing (check_json), or a root array's
// elements one at a time (parse_json_elements), all with the tree's sink; what that builds is
// counted against the reading's memory limit as it goes (memory.hpp), and whatever it
// leaves behind on a failure is torn down without allocating. The fast reader's check
// (check_json_strictly) walks it with a sink of its own that builds nothing and only counts.
#include "json/parse.hpp"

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

#include "json/grammar.hpp"
#include "json/memory.hpp"

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;

namespace vorn::client {
namespace {

// Deepest nesting of arrays and objects that a document may have. The tree and everything that
// walks it stay far from the stack's end, whatever a server sends.
constexpr std::size_t kTreeMaxDepth = 128;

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

using json_grammar::Fault;
using json_grammar::Next;
using json_grammar::Number;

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

// What a walk builds.
enum class Build {
    Tree,      // the whole tree
    Nothing,   // nothing: the text is only checked
    Elements,  // each element of the root array, one at a time
};

// The sink that builds the value tree (or only a root array's elements, or nothing), counting
// what it builds against the budget.
class TreeSink {
  public:
    static constexpr std::size_t kMaxDepth = kTreeMaxDepth;
    static constexpr bool kDecodes = true;

    TreeSink(Json& root, Build build, json_memory::Budget& budget)
        : root_(root), build_(build), budget_(budget) {}
    ~TreeSink() { release_json(element_); }
    TreeSink(const TreeSink&) = delete;
    TreeSink& operator=(const TreeSink&) = delete;

    // A value written "-0" inside fewer than `depth` containers is the integer 0.
    void integer_zero_above(std::size_t depth) { integer_zero_depth_ = depth; }
    void sink(JsonElementSink* sink) { sink_ = sink; }
    const JsonShape& shape() const { return shape_; }

    // Whether the value that starts now is built: everywhere in a tree, nowhere in a check, and
    // inside the root array's elements.
    bool builds(std::size_t depth) const {
        if (build_ == Build::Elements) return depth > 0 && !stopped_;
        return build_ == Build::Tree;
    }
    std::string* key_text(std::size_t depth) {
        return open_[depth - 1].node != nullptr ? &key_ : nullptr;
    }

    void value(std::size_t depth, bool /*in_array*/) {
        if (depth == 1) element_used_ = budget_.used();
    }
    bool open(std::size_t depth, bool array) {
        if (depth == 0) shape_.array = array;
        Json* node = nullptr;
        if (builds(depth)) {
            if (!charge(array ? json_memory::kArrayBytes : json_memory::kObjectBytes)) {
                return false;
            }
            if (!place(depth, array ? Json::array() : Json::object(), node)) return false;
        }
        open_[depth] = Open{node, array};
        return true;
    }
    // A repeated key takes the place of the earlier one: its last value counts.
    bool key(std::size_t depth, std::size_t length) {
        Json* object = open_[depth - 1].node;
        if (object == nullptr) return true;
        auto& members = *object->get_ptr<Json::object_t*>();
        auto [member, fresh] = members.try_emplace(key_);
        if (fresh) {
            if (!charge(json_memory::member_bytes(length))) return false;
        } else {
            // The earlier value stays counted: a text that repeats its keys pays for each value.
            release_json(member->second);
        }
        slot_ = &member->second;
        return true;
    }
    // Counted, and given its room, by its length in the text.
    bool text_room(std::size_t length, std::string& text) {
        if (!charge(json_memory::string_bytes(length))) return false;
        text.reserve(length);
        return true;
    }
    bool text(std::size_t depth, std::string&& text) { return place(depth, Json(std::move(text))); }
    void passed_text(std::size_t /*depth*/, std::size_t /*length*/) {}
    bool boolean(std::size_t depth, bool value) {
        return !builds(depth) || place(depth, Json(value));
    }
    bool null(std::size_t depth) { return !builds(depth) || place(depth, Json(nullptr)); }

    // A number is an unsigned integer when it has no fraction, exponent or sign, a signed
    // integer when it is negative and has neither, and a double otherwise or when it does not
    // fit: "-0" is the double minus zero.
    Number number(std::size_t depth, std::string_view token, bool negative, bool integer) {
        const char* first = token.data();
        const char* last = token.data() + token.size();
        const bool build = builds(depth);
        auto placed = [&](Json&& value) {
            return place(depth, std::move(value)) ? Number::Taken : Number::PastLimit;
        };
        if (integer && negative) {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) {
                if (!build) return Number::Taken;
                if (value != 0) return placed(Json(value));
                if (depth < integer_zero_depth_) return placed(Json(std::int64_t{0}));
                return placed(Json(-0.0));
            }
        } else if (integer) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) {
                if (!build) return Number::Taken;
                return placed(Json(value));
            }
        }
        // A number too large for a double (1e400, or an integer of hundreds of digits) is
        // refused.
        const double value = decimal_to_double(token);
        if (std::isinf(value)) return Number::OutOfRange;
        if (!build) return Number::Taken;
        return placed(Json(value));
    }

    // A value has ended inside `depth` open containers.
    Next completed(std::size_t depth) {
        if (depth != 1) return Next::More;
        ++shape_.count;
        if (build_ != Build::Elements) return Next::More;
        const std::size_t built = budget_.used() - element_used_;
        const JsonElementSink::Next next = sink_->take(element_);
        release_json(element_);
        budget_.credit(built);
        if (next == JsonElementSink::Next::OverLimit) return Next::PastLimit;
        if (next == JsonElementSink::Next::Stop) {
            stopped_ = true;
            return Next::Stop;
        }
        return Next::More;
    }

  private:
    // A container not yet closed: the node being built, or null where nothing is built.
    struct Open {
        Json* node;
        bool array;
    };

    bool charge(std::size_t bytes) { return budget_.charge(bytes); }
    bool place(std::size_t depth, Json&& value) {
        Json* at = nullptr;
        return place(depth, std::move(value), at);
    }
    bool place(std::size_t depth, Json&& value, Json*& at);

    Json& root_;
    Build build_;
    json_memory::Budget& budget_;
    std::size_t integer_zero_depth_ = 0;
    JsonElementSink* sink_ = nullptr;

    std::array<Open, kMaxDepth> open_{};
    Json* slot_ = nullptr;
    std::string key_;  // the key being read, kept for its capacity
    JsonShape shape_;

    Json element_;                  // the element being built (Build::Elements)
    std::size_t element_used_ = 0;  // the budget's count when it began
    bool stopped_ = false;          // the sink wants no more elements
};

// Where a new value goes: the root, the element being built, the end of the open array, or the
// slot of the open object's last key. An array grows by doubling, counted before it grows.
bool TreeSink::place(std::size_t depth, Json&& value, Json*& at) {
    if (depth == 0) {
        root_ = std::move(value);
        at = &root_;
        return true;
    }
    const Open& top = open_[depth - 1];
    if (top.node == nullptr) {
        element_ = std::move(value);
        at = &element_;
        return true;
    }
    if (top.array) {
        auto& array = *top.node->get_ptr<Json::array_t*>();
        if (array.size() == array.capacity()) {
            const std::size_t capacity = array.capacity();
            const std::size_t grown = json_memory::next_capacity(capacity);
            if (!charge(json_memory::storage_bytes<Json>(grown))) return false;
            array.reserve(grown);
            budget_.credit(json_memory::storage_bytes<Json>(capacity));
        }
        array.push_back(std::move(value));
        at = &array.back();
        return true;
    }
    *slot_ = std::move(value);
    at = slot_;
    return true;
}

// The sink of the fast reader's check (check_json_strictly): it builds nothing, declines what
// that function says, and counts what the tree path would hold, as memory.hpp counts it.
class CheckSink {
  public:
    static constexpr std::size_t kMaxDepth = kJsonRecordDepth;
    static constexpr bool kDecodes = false;

    const JsonTreeSize& size() const { return size_; }

    void value(std::size_t depth, bool in_array) {
        if (in_array) {
            // The array's room, grown when it is full (an element of the root array is the
            // tree path's own tree, not part of the root's).
            const std::size_t size = counts_[depth - 1]++;
            if (size == 0 || (size >= 4 && (size & (size - 1)) == 0)) {
                count(json_memory::storage_bytes<Json>(json_memory::next_capacity(size)),
                      depth > 1);
            }
        }
        if (depth == 1) element_ = 0;
    }
    bool open(std::size_t depth, bool array) {
        count(array ? json_memory::kArrayBytes : json_memory::kObjectBytes, depth > 0);
        counts_[depth] = 0;
        return true;
    }
    bool key(std::size_t depth, std::size_t length) {
        count(json_memory::member_bytes(length), depth > 1);
        return true;
    }
    void passed_text(std::size_t depth, std::size_t length) {
        count(json_memory::string_bytes(length), depth > 0);
    }
    static bool boolean(std::size_t /*depth*/, bool /*value*/) { return true; }
    static bool null(std::size_t /*depth*/) { return true; }
    static Number number(std::size_t /*depth*/, std::string_view token, bool negative,
                         bool integer) {
        const char* first = token.data();
        const char* last = token.data() + token.size();
        // Eighteen digits fit either integer type; longer ones are converted as the tree does.
        if (integer && token.size() <= 18) return Number::Taken;
        if (integer && negative) {
            std::int64_t value;
            if (std::from_chars(first, last, value).ec == std::errc()) return Number::Taken;
        } else if (integer) {
            std::uint64_t value;
            if (std::from_chars(first, last, value).ec == std::errc()) return Number::Taken;
        }
        double value;
        const auto [at, ec] = std::from_chars(first, last, value);
        return ec == std::errc() && at == last ? Number::Taken : Number::OutOfRange;
    }
    static Next completed(std::size_t /*depth*/) { return Next::More; }

  private:
    // `inside`: the bytes belong to the element of the root array being checked.
    void count(std::size_t bytes, bool inside) {
        size_.tree_bytes += bytes;
        if (inside) {
            element_ += bytes;
            size_.element_bytes = std::max(size_.element_bytes, element_);
        }
    }

    std::array<std::size_t, kMaxDepth> counts_{};  // for each open array, its values so far
    std::size_t element_ = 0;
    JsonTreeSize size_;
};

std::string error_text(std::string_view text, const Fault& fault) {
    std::string out(fault.message);
    if (fault.positioned) out += position_text(text, fault.offset);
    return out;
}

// The whole tree; "-0" inside fewer than `integer_zero_depth` containers is the integer 0.
Result<Json> parse(std::string_view text, std::size_t integer_zero_depth,
                   std::size_t limit = json_memory::kLimit) {
    Json root;
    std::optional<Fault> fault;
    try {
        json_memory::Budget budget(limit);
        json_grammar::Walk<TreeSink> walk(text, root, Build::Tree, budget);
        walk.sink().integer_zero_above(integer_zero_depth);
        if (!walk.run()) fault = walk.fault();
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
    Json root;
    json_grammar::Walk<TreeSink> walk(text, root, Build::Nothing, budget);
    if (!walk.run()) return err(error_text(text, walk.fault()));
    return walk.sink().shape();
}

std::optional<JsonTreeSize> check_json_strictly(std::string_view text) {
    json_grammar::Walk<CheckSink> walk(text);
    if (!walk.run()) return std::nullopt;
    return walk.sink().size();
}

Result<Unit> parse_json_elements(std::string_view text, JsonElementSink& sink,
                                 json_memory::Budget& budget) {
    Json root;
    try {
        json_grammar::Walk<TreeSink> walk(text, root, Build::Elements, budget);
        walk.sink().sink(&sink);
        if (!walk.run()) return err(error_text(text, walk.fault()));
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
