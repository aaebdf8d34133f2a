#pragma once
// Absolute hierarchical URLs ("scheme://host[:port]/path"), their parts and their origins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/client/result.hpp"

namespace vorn::client {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // never empty; in lower case from parse_url
    std::optional<std::uint16_t> port;
    std::string path;  // from the first "/" after the authority up to "?" or "#"; "/" when empty

    // "scheme://host[:port]"
    std::string origin() const;
};

// Reads an address the program is given or compares, such as its own pages' addresses, the
// development server's and the update feed's: absolute, with an authority and a host, without
// user information. Any scheme is read. The reader is libcurl's, the one every request of the
// client goes through; the texts are ours. Fails with "relative URL without a base", "URL has no
// authority", "URL carries user information", "invalid port number", "empty host",
// "invalid host character", "the URL holds a NUL byte", or libcurl's own text for anything else
// it refuses. A host with a ":" in it fails as a port that is not one.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace vorn::client
