#pragma once
// Absolute hierarchical URLs ("scheme://host[:port]/path"), their parts and their origins.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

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
base::Result<ParsedUrl> parse_url(std::string_view text);

// The server that the requests made to a server address go to first: the origin
// "scheme://host:port" of the address with its trailing "/" removed and a path after it, read as
// every request of the client is read, the host in lower case and the scheme's own port when
// the address names none. So every spelling of one server (letter case, a port written out, a
// path, user information, another form of its IP address, an IPv4-mapped IPv6 literal for the
// IPv4 address it maps) gives one origin. None when that is no http or https URL.
std::optional<std::string> server_origin(std::string_view address);

}  // namespace vorn::client
