#pragma once
// The little HTTP/1.1 that console-bridge --http speaks: request heads read strictly, bodies
// only by Content-Length, answers with Content-Length. Plain sockets; no TLS.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/result.hpp"

namespace vorn::shell::http {

inline constexpr std::size_t kMaxHeadBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeaderCount = 100;
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

struct Header {
    std::string name;   // as sent
    std::string value;  // without surrounding blanks
};

struct Request {
    std::string method;
    std::string target;     // origin form: begins with "/"
    int minor_version = 1;  // HTTP/1.0 or HTTP/1.1
    std::vector<Header> headers;
    std::size_t content_length = 0;
    bool keep_alive = true;
    bool expect_continue = false;
    std::string body;

    // The value of the only header of that name (case ignored); nothing when absent.
    std::optional<std::string_view> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
    // The target up to "?" or "#".
    std::string_view path() const;
};

// A request that cannot be served as it stands: the status to answer and a short reason
// (never a piece of the request).
struct Refusal {
    int status;
    std::string reason;
};

// Reads one request head: the text before the blank line that ends it, without that line.
// Lines end in CRLF (a bare LF is taken too); empty lines before the request line are skipped.
// Refuses with 400 for anything malformed (request line, header syntax, folded lines, control
// bytes, a missing or repeated Host, unequal or unreadable Content-Length), 413 for a body over
// kMaxBodyBytes, 417 for an Expect other than 100-continue, 431 for more than kMaxHeaderCount
// headers, 501 for any Transfer-Encoding, 505 for an HTTP version other than 1.0 and 1.1.
client::Result<Request, Refusal> parse_head(std::string_view head);

// Where the head ends in `buffer`: the offset just past its blank line, or nothing yet.
std::optional<std::size_t> head_end(std::string_view buffer);

// "HTTP/1.1 <status> <reason>" and the headers, with Content-Length and Connection added,
// then the blank line. The body is not included.
std::string response_head(int status, const std::vector<Header>& headers, std::size_t length,
                          bool keep_alive);

std::string_view reason_phrase(int status);

}  // namespace vorn::shell::http
