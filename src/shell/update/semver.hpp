#pragma once
// Semantic Versioning 2.0.0 texts: MAJOR.MINOR.PATCH, an optional pre-release part after "-"
// and optional build metadata after "+".
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn/base/result.hpp"

namespace vorn::shell {

// One dot-separated pre-release identifier: numeric (no leading zero) or alphanumeric.
using PreReleaseIdentifier = std::variant<std::uint64_t, std::string>;

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<PreReleaseIdentifier> pre_release;
    std::vector<std::string> build;

    bool operator==(const SemVer&) const = default;
};

// The error text names what is wrong ("leading zero in the minor number", ...), not the input.
base::Result<SemVer> parse_semver(std::string_view text);

// Semantic Versioning precedence: negative when `a` comes before `b`, 0 when they rank equal
// (build metadata takes no part), positive when `a` comes after `b`.
int compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace vorn::shell
