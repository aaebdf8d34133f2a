#include "vorn/client/url.hpp"

namespace vorn::client {
namespace {

// ASCII-only checks that do not depend on the locale, unlike std::tolower and std::isalpha.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string ParsedUrl::origin() const {
    std::string o = scheme;
    o.append("://").append(host);
    if (port) o.append(":").append(std::to_string(*port));
    return o;
}

Result<ParsedUrl> parse_url(std::string_view text) {
    ParsedUrl u;
    std::size_t i = 0;
    if (text.empty() || !alpha(text[0])) return err(std::string("relative URL without a base"));
    // The scheme ends at the first character outside this set, and the text must go on with ':'.
    // For example, "mailto:x" passes this step and then fails at the "//" check.
    while (i < text.size() && (alpha(text[i]) || digit(text[i]) || text[i] == '+' ||
                               text[i] == '-' || text[i] == '.')) {
        u.scheme += lower(text[i++]);
    }
    if (i >= text.size() || text[i] != ':') return err(std::string("relative URL without a base"));
    ++i;
    if (text.substr(i, 2) != "//") return err(std::string("URL has no authority"));
    i += 2;
    // The authority runs to the first '/', '?' or '#', or to the end of the text.
    const std::size_t auth_end = text.find_first_of("/?#", i);
    std::string_view authority =
        text.substr(i, auth_end == std::string_view::npos ? std::string_view::npos : auth_end - i);
    if (authority.find('@') != std::string_view::npos) {
        return err(std::string("URL carries user information"));
    }
    std::string_view host = authority;
    // For a bracketed host the port separator is "]:", so the colons inside the brackets are not
    // taken for it. For "[::1]:8080", colon is 4, the host is "[::1]" and the port starts at 6.
    const std::size_t colon =
        authority.starts_with('[') ? authority.find("]:") : authority.rfind(':');
    if (colon != std::string_view::npos) {
        const std::size_t port_at = authority.starts_with('[') ? colon + 2 : colon + 1;
        host = authority.substr(0, authority.starts_with('[') ? colon + 1 : colon);
        std::string_view port = authority.substr(port_at);
        // A trailing colon with no digits ("host:") leaves the port unset. The check after each
        // digit keeps v at or below 65535, so "65536" fails on its last digit.
        if (!port.empty()) {
            unsigned long v = 0;
            for (char c : port) {
                if (!digit(c)) return err(std::string("invalid port number"));
                v = v * 10 + static_cast<unsigned long>(c - '0');
                if (v > 65535) return err(std::string("invalid port number"));
            }
            u.port = static_cast<std::uint16_t>(v);
        }
    }
    if (host.empty()) return err(std::string("empty host"));
    for (char c : host) {
        if (static_cast<unsigned char>(c) <= ' ' || c == '<' || c == '>' || c == '\\' || c == '%' ||
            c == '^' || c == '|' || c == '"' || c == '`' || c == '{' || c == '}') {
            return err(std::string("invalid host character"));
        }
        u.host += lower(c);
    }
    if (auth_end == std::string_view::npos) {
        u.path = "/";
    } else {
        std::string_view rest = text.substr(auth_end);
        const std::size_t q = rest.find_first_of("?#");
        u.path = std::string(rest.substr(0, q));
        if (u.path.empty()) u.path = "/";
    }
    return u;
}

}  // namespace vorn::client
