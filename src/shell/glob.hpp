#pragma once
// Glob patterns as the access table uses them, matched by fnmatch(3) with no flags: `*` (any
// run of characters, "/" and a leading "." included), `?` (one character), `[...]` and
// `[!...]` (a set or range of characters), `\` to take the next character literally. A
// pattern matches the whole text, with case.
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::shell {

class GlobPattern {
  public:
    // Fails for an unclosed `[` ("[]" and "[!]" among them), a range out of order, a trailing
    // `\`, or a NUL byte (which fnmatch would take for the pattern's end).
    static base::Result<GlobPattern> compile(std::string_view text);

    // A text holding a NUL byte matches no pattern.
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace vorn::shell
