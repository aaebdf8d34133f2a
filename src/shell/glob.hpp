#pragma once
// Glob patterns as the access table uses them: `*` (any run of characters, "/" included),
// `?` (one character), `[...]` and `[!...]` (a set or range of characters), `\` to take the
// next character literally. A pattern matches the whole text, with case.
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/result.hpp"

namespace vorn::shell {

class GlobPattern {
  public:
    // Fails for an unclosed `[`, an empty set or a trailing `\`.
    static client::Result<GlobPattern> compile(std::string_view text);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Set } kind = Kind::Literal;
        char ch = 0;                                // Literal
        bool negated = false;                       // Set
        std::vector<std::pair<char, char>> ranges;  // Set, inclusive byte ranges
    };

    bool match_from(std::size_t token, std::string_view text) const;

    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace vorn::shell
