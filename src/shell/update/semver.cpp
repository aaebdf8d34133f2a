/*
 * Parses Semantic Versioning text into three numbers, pre-release identifiers and build
 * identifiers, and ranks two parsed versions by precedence. The parser threads one position
 * through the text: three dot-separated numbers, an optional "-" part ending at "+", an optional
 * "+" part, and then the text must be used up. Numeric pre-release identifiers are stored as
 * integers so they compare by value. Build identifiers are kept but never compared.
 */
#include "update/semver.hpp"

#include <algorithm>
#include <limits>

using vorn::base::err;
using vorn::base::Result;

namespace vorn::shell {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Advances the shared `pos` past the digits. Overflow example: with v = 1844674407370955161, d = 5
// passes and gives the maximum, while d = 6 fails because (max − 6) / 10 = 1844674407370955160 <
// v.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, const char* what) {
    const std::size_t start = pos;
    std::uint64_t v = 0;
    while (pos < text.size() && is_digit(text[pos])) {
        const std::uint64_t d = static_cast<std::uint64_t>(text[pos] - '0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
            return err(std::string(what) + " number is too large");
        }
        v = v * 10 + d;
        ++pos;
    }
    // No digit read: the message says whether input ended or another character stood there.
    if (pos == start) {
        return err(pos == text.size()
                       ? std::string("unexpected end of input while reading the ") + what +
                             " number"
                       : std::string("expected a digit for the ") + what + " number");
    }
    // "0" alone is allowed, "01" and "00" are refused.
    if (pos - start > 1 && text[start] == '0') {
        return err(std::string("leading zero in the ") + what + " number");
    }
    return v;
}

// Dot-separated identifiers up to `stop` (or the end).
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t& pos,
                                                  char stop, const char* what) {
    std::vector<std::string> out;
    while (true) {
        const std::size_t start = pos;
        while (pos < text.size() && is_ident_char(text[pos])) ++pos;
        // Catches an empty part such as "1.2.3-" or "1.2.3-a..b".
        if (pos == start) return err(std::string("empty identifier in the ") + what);
        out.emplace_back(text.substr(start, pos - start));
        // The stop character is not consumed, so the caller sees it next. With '\0' the build part
        // normally runs to the end of the text.
        if (pos == text.size() || text[pos] == stop) return out;
        if (text[pos] != '.') return err(std::string("unexpected character in the ") + what);
        ++pos;
    }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::size_t pos = 0;
    const char* names[3] = {"major", "minor", "patch"};
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    // Example "1.2.3-rc.1+b5": the loop reads 1, 2 and 3, consuming the dots after the first two
    // numbers.
    for (int i = 0; i < 3; ++i) {
        auto n = read_number(text, pos, names[i]);
        if (!n) return err(std::move(n).error());
        *parts[i] = *n;
        if (i < 2) {
            if (pos == text.size()) {
                return err(std::string("unexpected end of input after the ") + names[i] +
                           " number");
            }
            if (text[pos] != '.') {
                return err(std::string("unexpected character after the ") + names[i] + " number");
            }
            ++pos;
        }
    }
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        auto ids = read_identifiers(text, pos, '+', "pre-release part");
        if (!ids) return err(std::move(ids).error());
        for (auto& id : *ids) {
            bool numeric = true;
            // Only all-digit identifiers are numeric. "1a" stays a string, and identifiers are
            // never empty here.
            for (char c : id) numeric = numeric && is_digit(c);
            if (!numeric) {
                v.pre_release.emplace_back(std::move(id));
                continue;
            }
            if (id.size() > 1 && id[0] == '0') {
                return err(std::string("leading zero in a numeric pre-release identifier"));
            }
            std::size_t p = 0;
            // read_number also refuses values above the 64-bit maximum.
            auto n = read_number(id, p, "pre-release");
            if (!n) return err(std::move(n).error());
            v.pre_release.emplace_back(*n);
        }
    }
    // Build metadata may follow the pre-release part or come straight after the patch number.
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        auto ids = read_identifiers(text, pos, '\0', "build metadata");
        if (!ids) return err(std::move(ids).error());
        v.build = std::move(ids).value();
    }
    // Anything left, such as a trailing space, is an error.
    if (pos != text.size()) return err(std::string("unexpected character after the version"));
    return v;
}

namespace {

int order(std::uint64_t x, std::uint64_t y) {
    if (x != y) return x < y ? -1 : 1;
    return 0;
}

}  // namespace

int compare_precedence(const SemVer& a, const SemVer& b) {
    if (int c = order(a.major, b.major)) return c;
    if (int c = order(a.minor, b.minor)) return c;
    if (int c = order(a.patch, b.patch)) return c;
    // A version with a pre-release part comes before the same version without one.
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // Mapping "no pre-release" to 1 ranks it after. For "1.0.0-alpha" against "1.0.0",
        // order(0, 1) gives -1. Two empty parts give 0.
        return order(a.pre_release.empty() ? 1 : 0, b.pre_release.empty() ? 1 : 0);
    }
    const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const PreReleaseIdentifier& x = a.pre_release[i];
        const PreReleaseIdentifier& y = b.pre_release[i];
        const bool x_numeric = std::holds_alternative<std::uint64_t>(x);
        const bool y_numeric = std::holds_alternative<std::uint64_t>(y);
        // Numeric identifiers come before alphanumeric ones.
        if (x_numeric != y_numeric) return x_numeric ? -1 : 1;
        if (x_numeric) {
            if (int c = order(std::get<std::uint64_t>(x), std::get<std::uint64_t>(y))) return c;
        } else if (int c = std::get<std::string>(x).compare(std::get<std::string>(y))) {
            return c < 0 ? -1 : 1;
        }
    }
    // A larger set of identifiers comes after a smaller one that it begins with.
    return order(a.pre_release.size(), b.pre_release.size());
}

}  // namespace vorn::shell
