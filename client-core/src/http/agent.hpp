#pragma once
// The HTTP agent under every AdminClient: a pool of libcurl handles with our settings, our own
// redirect rules and our transport error texts.
//
// Each agent owns its handles and with them its connections; nothing is shared between agents.
// Requests on one agent may run on several threads at once, each on its own handle (and
// connection); a handle goes back to the pool, connection and all, when its request is done.
// Each request drives its own transfer on its own thread (run_transfer), so that no request's
// work holds another back: a request in flight holds its connection and a multi handle's two
// wake-up descriptors, an idle handle its connection alone.
// The idle handles of every agent in the process are kept in one place, so that their number is
// bounded for the whole process (agents may live as long as it does) and each is closed once it
// has been idle for its agent's keep-alive time.
//
// Its pieces, in this folder: request (a request's URL, header values and lines, method,
// redirect rules), transfer (the state libcurl's callbacks share during one request, `Hop`, the
// callbacks, and run_transfer), pool (the handles and the idle pool), transport_error (the texts
// of failures), curl_holders (owners of libcurl's handles). url_reading (with url.cpp) is the
// one URL reader under all of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tls_internal.hpp"
#include "vorn/base/result.hpp"

namespace vorn::client {

struct AgentLimits {
    // To establish the TCP connection.
    std::chrono::milliseconds connect{30000};
    // Once connected, a request that receives nothing for this long fails.
    std::chrono::milliseconds idle{300000};
    // A reply body, counted after gzip decoding, holds at most this many bytes: past it the
    // transfer stops and the request fails.
    std::size_t max_body = std::size_t{256} << 20;
    // A pooled connection that has been idle this long is closed.
    std::chrono::milliseconds keep_alive{60000};
};

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent on the first request of a redirect chain only (Authorization, Content-Type).
    std::vector<HttpHeader> headers;
    // Sent with its length, on the first request of a redirect chain only.
    std::optional<std::string> body;
    // False: the body of a successful answer is not read, and the request ends as soon as the
    // status is known. The body of an error status (400 or more) is always read.
    bool read_body = true;
    // False: not even the body of an error status is read.
    bool read_error_body = true;
    // False: a redirect is not followed; it is the answer.
    bool follow_redirects = true;
    // A limit on the whole request, redirects included (none by default).
    std::optional<std::chrono::milliseconds> total_limit;
};

// Reading the body failed after the status and headers had arrived.
struct BodyFailure {
    std::string text;  // the I/O error's text
    bool timed_out = false;
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string url;  // the URL that gave this answer (the last of a redirect chain)
    std::vector<HttpHeader> headers;
    std::string body;  // after gzip decoding; empty when not read
    std::optional<BodyFailure> body_failure;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

// No response: the transport text is "{url}: {kind}[: {detail}][: {cause}]", the URL left out
// when the failure came before the URL was parsed.
enum class TransportKind {
    BadUrl,            // "Bad URL"
    UnknownScheme,     // "Unknown Scheme"
    DnsFailed,         // "Dns Failed"
    ConnectionFailed,  // "Connection Failed"
    TooManyRedirects,  // "Too Many Redirects"
    BadStatus,         // "Bad Status"
    BadHeader,         // "Bad Header"
    NetworkError,      // "Network Error"
};

// The kind's word in transport texts.
std::string_view transport_kind_text(TransportKind kind);

struct TransportError {
    TransportKind kind = TransportKind::NetworkError;
    std::string text;
};

struct RedirectChain;

class HttpAgent {
  public:
    explicit HttpAgent(Verifier verifier, AgentLimits limits = {});
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    // An agent that checks certificates against the system's roots.
    static std::shared_ptr<HttpAgent> plain(AgentLimits limits = {});

    // Sends one request (and its redirects) and classifies nothing beyond "there was an
    // answer": every status comes back as a response.
    base::Result<HttpResponse, TransportError> send(const HttpRequest& request);

    const Verifier& verifier() const;
    const AgentLimits& limits() const;
    // Idle handles (each with its live connection) that this agent keeps.
    std::size_t idle_handles() const;
    // Idle handles kept by all agents of the process together.
    static std::size_t idle_handles_in_process();
    // The bound on those (100 at first); returns the bound it replaces. Lowering it closes the
    // handles idle longest at once.
    static std::size_t set_idle_capacity(std::size_t capacity);
    // The User-Agent header's value: names this client and the HTTP library with versions.
    static const std::string& user_agent();

    // A pooled easy handle with the state of its current request (opaque).
    struct Handle;
    // What an agent's handles use of it (its settings and TLS sessions); outlives each of them.
    struct Core;

  private:
    std::unique_ptr<Handle> borrow(const std::string& origin);
    void give_back(std::unique_ptr<Handle> handle, const std::string& origin) noexcept;
    base::Result<HttpResponse, TransportError> send_hop(const RedirectChain& chain);

    const std::shared_ptr<const Core> core_;
};

}  // namespace vorn::client
