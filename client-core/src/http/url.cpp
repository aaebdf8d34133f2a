#include "vorn/client/url.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "http/curl_holders.hpp"
#include "http/request.hpp"
#include "http/url_reading.hpp"
#include "vorn/base/text.hpp"

using vorn::base::ascii_lower;
using vorn::base::err;
using vorn::base::Result;

namespace vorn::client {
namespace {

bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// One part of a parsed URL; empty when it has none.
std::string url_part(const CurlUrl& url, CURLUPart which, unsigned int flags = 0) {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(url.get(), which, &out, flags);
    CurlText owned(out);
    if (rc != CURLUE_OK || out == nullptr) return {};
    return std::string(out);
}

bool has_part(const CurlUrl& url, CURLUPart which) {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(url.get(), which, &out, 0);
    CurlText owned(out);
    return rc == CURLUE_OK;
}

// Our words for what libcurl refuses in an address.
std::string address_error(CURLUcode code) {
    switch (code) {
        case CURLUE_BAD_SCHEME:
            return "relative URL without a base";
        case CURLUE_BAD_SLASHES:
            return "URL has no authority";
        case CURLUE_NO_HOST:
            return "empty host";
        case CURLUE_BAD_PORT_NUMBER:
            return "invalid port number";
        case CURLUE_BAD_HOSTNAME:
        case CURLUE_BAD_IPV6:
            return "invalid host character";
        case CURLUE_BAD_LOGIN:
        case CURLUE_BAD_USER:
        case CURLUE_BAD_PASSWORD:
            return "URL carries user information";
        default:
            return curl_url_strerror(code);
    }
}

// Characters that no host of ours holds, even where libcurl lets them through ("|", a "%" that
// begins no escape).
bool invalid_host_character(char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '\\' || c == '%' ||
           c == '^' || c == '|' || c == '"' || c == '`' || c == '{' || c == '}';
}

// One spelling of an IP literal host ("[...]"): an IPv4-mapped IPv6 address ("[::ffff:a.b.c.d]",
// in any spelling) as the IPv4 address it maps, in dotted decimal, since a connection to it
// reaches that IPv4 server; any other IPv6 address in its shortest form. None for a host that
// is no IPv6 literal.
std::optional<std::string> ipv6_literal_host(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return std::nullopt;
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    if (::inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = "";
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        if (::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text) == nullptr) {
            return std::nullopt;
        }
        return std::string(text);
    }
    if (::inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) return std::nullopt;
    return "[" + std::string(text) + "]";
}

}  // namespace

Result<UrlReading, UrlReadError> read_url(const std::string& text, const std::string* base,
                                          unsigned int flags, bool default_port) {
    CurlUrl url(curl_url());
    if (!url) return err(UrlReadError{CURLUE_OUT_OF_MEMORY, false});
    if (base != nullptr) {
        const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, base->c_str(), flags);
        if (rc != CURLUE_OK) return err(UrlReadError{rc, true});
    }
    const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags);
    if (rc != CURLUE_OK) return err(UrlReadError{rc, false});
    UrlReading reading;
    reading.text = url_part(url, CURLUPART_URL);
    ParsedUrl& parts = reading.parts;
    parts.scheme = url_part(url, CURLUPART_SCHEME);
    parts.host = url_part(url, CURLUPART_HOST);
    const std::string port = url_part(url, CURLUPART_PORT, default_port ? CURLU_DEFAULT_PORT : 0);
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (!port.empty() && ec == std::errc() && end == port.data() + port.size()) parts.port = number;
    parts.path = url_part(url, CURLUPART_PATH);
    if (parts.path.empty()) parts.path = "/";
    reading.user_info = has_part(url, CURLUPART_USER) || has_part(url, CURLUPART_PASSWORD);
    return reading;
}

std::string ParsedUrl::origin() const {
    std::string o = scheme;
    o.append("://").append(host);
    if (port) o.append(":").append(std::to_string(*port));
    return o;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return err(std::string("the URL holds a NUL byte"));
    }
    auto reading =
        read_url(std::string(text), nullptr, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS, false);
    if (!reading) return err(address_error(reading.error().code));
    ParsedUrl u = std::move(reading->parts);
    if (u.scheme.empty() || !alpha(u.scheme.front())) {
        return err(std::string("relative URL without a base"));
    }
    if (reading->user_info) return err(std::string("URL carries user information"));
    if (u.host.empty()) return err(std::string("empty host"));
    for (char& c : u.host) {
        if (invalid_host_character(c)) return err(std::string("invalid host character"));
        c = ascii_lower(c);
    }
    return u;
}

std::optional<std::string> server_origin(std::string_view address) {
    while (!address.empty() && address.back() == '/') address.remove_suffix(1);
    // Every request path begins with "/", which ends the authority if nothing before it did.
    std::string url(address);
    url += '/';
    auto request = read_request_url(url, nullptr, "");
    if (!request) return std::nullopt;
    std::string& host = request->parts.host;
    for (char& c : host) c = ascii_lower(c);
    if (auto literal = ipv6_literal_host(host)) host = std::move(*literal);
    return request->parts.origin();
}

}  // namespace vorn::client
