#include "glob.hpp"

#include <fnmatch.h>

using vorn::base::err;
using vorn::base::Result;

namespace vorn::shell {
namespace {

// The end of the set that opens at text[open] ("["): the index of its closing "]". A "]"
// right after the opening bracket (or after its "!") belongs to the set, so a set is never
// empty: "[]" and "[!]" are unclosed.
Result<std::size_t> set_end(std::string_view text, std::size_t open) {
    std::size_t j = open + 1;
    if (j < text.size() && text[j] == '!') ++j;
    const std::size_t first = j;
    for (; j < text.size() && (j == first || text[j] != ']'); ++j) {
        if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
            if (static_cast<unsigned char>(text[j + 2]) < static_cast<unsigned char>(text[j])) {
                return err(std::string("character range out of order"));
            }
            j += 2;
        }
    }
    if (j >= text.size()) return err(std::string("unclosed character set"));
    return j;
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return err(std::string("pattern holds a NUL byte"));
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            if (i + 1 == text.size()) return err(std::string("pattern ends with an escape"));
            ++i;
        } else if (text[i] == '[') {
            auto end = set_end(text, i);
            if (!end) return err(std::move(end).error());
            i = *end;
        }
    }
    GlobPattern p;
    p.text_ = std::string(text);
    return p;
}

bool GlobPattern::matches(std::string_view text) const {
    if (text.find('\0') != std::string_view::npos) return false;
    return fnmatch(text_.c_str(), std::string(text).c_str(), 0) == 0;
}

}  // namespace vorn::shell
