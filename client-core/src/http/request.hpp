#pragma once
// Preparing a request for the wire: its URL as libcurl reads it, its header values, its
// header lines and method, and where a redirect leads.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/agent.hpp"
#include "http/curl_holders.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/url.hpp"

namespace vorn::client {

// At most this many redirects are followed in one chain.
inline constexpr int kMaxFollowedRedirects = 4;

// A URL that a request will use, read by libcurl's parser (see url_reading.hpp): it also
// resolves a Location reference against the current URL, percent-encodes what needs it and
// takes user information (kept out of error texts).
struct RequestUrl {
    std::string text;  // as the request will use it
    ParsedUrl parts;   // as libcurl reads them: the host's case kept, the port always set

    // scheme://host:port, the key of a pooled connection
    std::string origin() const { return parts.origin(); }
};

// Parses `text` as an absolute URL, or (with `base`) as a reference resolved against `base`.
// `error_url` prefixes the error texts (empty for the first URL, which did not parse). Fails
// as "Bad URL", or as "Unknown Scheme" for a scheme other than http and https.
base::Result<RequestUrl, TransportError> read_request_url(std::string_view text,
                                                          const std::string* base,
                                                          const std::string& error_url);

// The same URL without its user name, password and login options.
base::Result<RequestUrl, TransportError> without_user_info(RequestUrl url,
                                                           const std::string& error_url);

// "Bad Header" for the first header whose value holds a byte other than horizontal tab and the
// printable ASCII characters from space to "~"; the text names the header, never its value.
std::optional<TransportError> check_header_values(const std::vector<HttpHeader>& headers);

// The header lines of one hop (the request's own ones on the first hop only); none at all when
// one of them could not be added.
CurlList request_headers(const HttpRequest& request, bool first_hop);

// The method, and the body with its length (through the read callback).
void set_method_and_body(CURL* h, const std::string& method, const std::string* body);

// Redirect rules: the statuses that are redirects, those followed for a method, and the
// method after them.
bool redirect_status(long status);
bool follows(long status, std::string_view method);
std::string method_after(long status, const std::string& method);

}  // namespace vorn::client
