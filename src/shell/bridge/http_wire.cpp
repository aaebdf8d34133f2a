/*
 * Turns raw HTTP/1.0 and HTTP/1.1 request bytes into a Request, and builds response heads.
 * head_end finds where the first head in a buffer ends, and the caller passes that prefix to
 * parse_head. parse_head reads the request line and then the header lines. From the collected
 * headers it then derives the body length, the Expect flag and keep-alive. It stops at the first
 * broken rule with a Refusal. Header name lookups use the same ASCII case folding as the parser.
 * response_head always appends Content-Length and Connection after the caller's headers.
 */
#include "bridge/http_wire.hpp"

#include <charconv>

using namespace vorn::client;

namespace vorn::shell::http {
namespace {

// Folds only ASCII A to Z, so other bytes, including those of 0x80 and above, must match exactly.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // These are the punctuation bytes allowed in a token. Space, colon, controls and non-ASCII
    // bytes all fail.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
    // An empty token fails, so an empty method or a header line that starts with ":" is refused.
    if (s.empty()) return false;
    for (char c : s) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Only spaces and tabs are stripped, so a stray CR or other control byte stays in the value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits off the next line (without its LF and one CR before it).
std::string_view next_line(std::string_view& rest) {
    // Without an LF the whole remainder is the line and `rest` becomes empty. Only one CR is
    // dropped, so "a\r\r\n" yields "a\r".
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

Refusal refuse(int status, std::string reason) {
    return Refusal{status, std::move(reason)};
}

}  // namespace

// Returns the first match. Callers that need the name to be unique check header_count as well, as
// parse_head does for Host and Expect.
std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (same_ci(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
    std::size_t n = 0;
    for (const Header& h : headers) n += same_ci(h.name, name) ? 1 : 0;
    return n;
}

// With neither "?" nor "#", find_first_of gives npos and the whole target is kept. For example,
// "/a?b#c" gives "/a".
std::string_view Request::path() const {
    const std::string_view t = target;
    return t.substr(0, t.find_first_of("?#"));
}

// Empty lines before the first non-empty one are skipped, as parse_head does. For example,
// "\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\nxy" returns the offset of "x". Each call scans from the
// start of the buffer.
std::optional<std::size_t> head_end(std::string_view buffer) {
    std::size_t at = 0;
    bool started = false;
    while (true) {
        const std::size_t lf = buffer.find('\n', at);
        if (lf == std::string_view::npos) return std::nullopt;
        std::string_view line = buffer.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = lf + 1;
        if (!line.empty()) {
            started = true;
        } else if (started) {
            return at;
        }
    }
}

Result<Request, Refusal> parse_head(std::string_view head) {
    // The size is checked before any parsing, so a head over 16 KiB is refused with 431 even if it
    // is otherwise valid.
    if (head.size() > kMaxHeadBytes) return err(refuse(431, "request head too large"));
    std::string_view rest = head;
    std::string_view line;
    do {
        if (rest.empty()) return err(refuse(400, "empty request"));
        line = next_line(rest);
    } while (line.empty());

    // Request line: METHOD SP TARGET SP HTTP/x.y
    const std::size_t sp1 = line.find(' ');
    // If there is no first space, npos carries through, so one test at the next line covers both
    // missing spaces.
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // There must be exactly two spaces. "GET  / HTTP/1.1" finds an empty target and fails on the
    // next check, and a third space anywhere fails here.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        return err(refuse(400, "malformed request line"));
    }
    Request req;
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method)) return err(refuse(400, "malformed method"));
    if (target.empty() || target.front() != '/') {
        return err(refuse(400, "the request target must be a path"));
    }
    for (char c : target) {
        // Space, controls, DEL and every byte of 0x80 and above are refused, so non-ASCII must
        // arrive percent-encoded.
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return err(refuse(400, "malformed request target"));
        }
    }
    // The version must be exactly "HTTP/d.d". "HTTP/2.0" passes this and is refused with 505
    // below, while "HTTP/1.10" is refused here with 400.
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
        return err(refuse(400, "malformed HTTP version"));
    }
    if (version[5] != '1' || (version[7] != '0' && version[7] != '1')) {
        return err(refuse(505, "only HTTP/1.0 and HTTP/1.1 are served"));
    }
    req.method = std::string(method);
    req.target = std::string(target);
    req.minor_version = version[7] - '0';

    // Header lines, up to the blank line.
    while (!rest.empty()) {
        line = next_line(rest);
        // A blank line ends the headers. Because the head is passed without its blank line, the
        // loop usually ends when `rest` runs out instead.
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            return err(refuse(400, "folded header lines are not accepted"));
        }
        const std::size_t colon = line.find(':');
        // "Host : x" fails because the space before the colon is not a token byte.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return err(refuse(400, "malformed header line"));
        }
        const std::string_view value = trim(line.substr(colon + 1));
        for (char c : value) {
            const auto u = static_cast<unsigned char>(c);
            // Tab is allowed and bytes of 0x80 and above pass. Other C0 controls and DEL are
            // refused.
            if ((u < 0x20 && c != '\t') || u == 0x7F) {
                return err(refuse(400, "control character in a header value"));
            }
        }
        // The check comes before the push, so 100 headers are kept and the 101st is refused.
        if (req.headers.size() == kMaxHeaderCount) return err(refuse(431, "too many headers"));
        req.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
    }

    if (req.header_count("host") != 1) {
        return err(refuse(400, req.header_count("host") == 0 ? "missing Host header"
                                                             : "more than one Host header"));
    }
    // Any Transfer-Encoding header is refused, even one with an empty value.
    if (req.header_count("transfer-encoding") != 0) {
        return err(refuse(501, "Transfer-Encoding is not supported; send Content-Length"));
    }
    std::optional<std::size_t> length;
    for (const Header& h : req.headers) {
        if (!same_ci(h.name, "content-length")) continue;
        const std::string_view v = h.value;
        // Digits only, so a sign, a space inside the value or a list like "5, 5" is malformed.
        if (v.empty() || v.find_first_not_of("0123456789") != std::string_view::npos) {
            return err(refuse(400, "malformed Content-Length"));
        }
        std::size_t n = 0;
        // An overflow sets ec to result_out_of_range, so a 30-digit length gets 413 like any
        // length over 8 MiB.
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        (void)end;
        if (ec != std::errc() || n > kMaxBodyBytes)
            return err(refuse(413, "request body too large"));
        // Repeats are accepted when their numbers are equal. "5" and "05" both give 5.
        if (length && *length != n) return err(refuse(400, "conflicting Content-Length headers"));
        length = n;
    }
    // With no Content-Length the body is taken as empty.
    req.content_length = length.value_or(0);
    if (auto expect = req.header("expect")) {
        // header() sees only the first Expect, so the count test also refuses a second Expect
        // after a valid one.
        if (!same_ci(*expect, "100-continue") || req.header_count("expect") != 1) {
            return err(refuse(417, "only Expect: 100-continue is understood"));
        }
        req.expect_continue = true;
    }
    bool close = false;
    bool keep = false;
    for (const Header& h : req.headers) {
        if (!same_ci(h.name, "connection")) continue;
        std::string_view list = h.value;
        // Each comma-separated option is trimmed and matched on its own, so "keep-alive, Close"
        // sets both flags. "close" wins on the next step.
        while (!list.empty()) {
            const std::size_t comma = list.find(',');
            const std::string_view option = trim(list.substr(0, comma));
            close = close || same_ci(option, "close");
            keep = keep || same_ci(option, "keep-alive");
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        }
    }
    // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 closes unless asked not to.
    req.keep_alive = !close && (req.minor_version == 1 || keep);
    return req;
}

// Any status not listed here gets "Unknown".
std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 415:
            return "Unsupported Media Type";
        case 417:
            return "Expectation Failed";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// The status line always says HTTP/1.1, whatever the request's version. For example, (404,
// {Content-Type: application/json}, 2, false) gives "HTTP/1.1 404 Not Found\r\nContent-Type:
// application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n". A Content-Length in
// `headers` would be written twice.
std::string response_head(int status, const std::vector<Header>& headers, std::size_t length,
                          bool keep_alive) {
    std::string out = "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += reason_phrase(status);
    out += "\r\n";
    for (const Header& h : headers) {
        out += h.name;
        out += ": ";
        out += h.value;
        out += "\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(length);
    out += keep_alive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    return out;
}

}  // namespace vorn::shell::http
