#include "glob.hpp"

using namespace vorn::client;

namespace vorn::shell {

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
    GlobPattern p;
    p.text_ = std::string(text);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        Token t;
        if (c == '*') {
            // Runs of stars match what one star does.
            if (!p.tokens_.empty() && p.tokens_.back().kind == Token::Kind::AnyRun) continue;
            t.kind = Token::Kind::AnyRun;
        } else if (c == '?') {
            t.kind = Token::Kind::AnyOne;
        } else if (c == '\\') {
            if (i + 1 == text.size()) return err(std::string("pattern ends with an escape"));
            t.ch = text[++i];
        } else if (c == '[') {
            t.kind = Token::Kind::Set;
            std::size_t j = i + 1;
            if (j < text.size() && text[j] == '!') {
                t.negated = true;
                ++j;
            }
            // A "]" right after the opening bracket belongs to the set.
            bool first = true;
            for (; j < text.size() && (first || text[j] != ']'); ++j, first = false) {
                char lo = text[j];
                if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
                    char hi = text[j + 2];
                    if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
                        return err(std::string("character range out of order"));
                    }
                    t.ranges.emplace_back(lo, hi);
                    j += 2;
                } else {
                    t.ranges.emplace_back(lo, lo);
                }
            }
            if (j >= text.size()) return err(std::string("unclosed character set"));
            if (t.ranges.empty()) return err(std::string("empty character set"));
            i = j;  // at the closing "]"
        } else {
            t.ch = c;
        }
        p.tokens_.push_back(std::move(t));
    }
    return p;
}

bool GlobPattern::matches(std::string_view text) const {
    return match_from(0, text);
}

bool GlobPattern::match_from(std::size_t token, std::string_view text) const {
    // Iterative over literals, backtracking only at the last star seen.
    std::size_t ti = token, si = 0;
    std::size_t star_token = std::string::npos, star_text = 0;
    while (si < text.size()) {
        if (ti < tokens_.size()) {
            const Token& t = tokens_[ti];
            const unsigned char c = static_cast<unsigned char>(text[si]);
            bool one = false;
            switch (t.kind) {
                case Token::Kind::Literal:
                    one = t.ch == text[si];
                    break;
                case Token::Kind::AnyOne:
                    one = true;
                    break;
                case Token::Kind::Set: {
                    bool in = false;
                    for (auto [lo, hi] : t.ranges) {
                        if (c >= static_cast<unsigned char>(lo) &&
                            c <= static_cast<unsigned char>(hi)) {
                            in = true;
                            break;
                        }
                    }
                    one = in != t.negated;
                    break;
                }
                case Token::Kind::AnyRun:
                    star_token = ti++;
                    star_text = si;
                    continue;
            }
            if (one) {
                ++ti;
                ++si;
                continue;
            }
        }
        if (star_token == std::string::npos) return false;
        ti = star_token + 1;
        si = ++star_text;
    }
    while (ti < tokens_.size() && tokens_[ti].kind == Token::Kind::AnyRun) ++ti;
    return ti == tokens_.size();
}

}  // namespace vorn::shell
