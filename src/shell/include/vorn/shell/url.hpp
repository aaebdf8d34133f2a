#pragma once
// The little URL reading the shell needs: absolute hierarchical URLs ("scheme://host[:port]/path")
// and their origins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/client/result.hpp"

namespace vorn::shell {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; never empty
    std::optional<std::uint16_t> port;
    std::string path;    // from the first "/" after the authority up to "?" or "#"; "/" when empty

    // "scheme://host[:port]"
    std::string origin() const;
};

Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace vorn::shell
