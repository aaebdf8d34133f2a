#pragma once
// One request on the wire: the state that libcurl's callbacks share during its transfer
// (`Hop`), the callbacks themselves with the options that install them, and what a transfer
// ended with.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/agent.hpp"
#include "tls_internal.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/url.hpp"

namespace vorn::client {

using Clock = std::chrono::steady_clock;

// A TCP connect under way, with the time by which it must have completed.
struct PendingConnect {
    curl_socket_t socket = CURL_SOCKET_BAD;
    Clock::time_point started;
    Clock::time_point deadline;
    bool whole_limit = false;  // the deadline is the whole request's
};

// One hop of a request (the request itself, or one of its redirects) on the wire: what the agent
// sets up for it, then what each part of the exchange learns, part by part. libcurl's callbacks
// and run_transfer share it.
struct Hop {
    // The request, as the agent sets it up
    CURL* curl = nullptr;
    const AgentLimits* limits = nullptr;
    const Verifier* verifier = nullptr;
    TlsSessions* sessions = nullptr;            // a pinned agent's
    const std::string* origin = nullptr;        // of this hop's URL
    const ParsedUrl* url = nullptr;             // this hop's URL, as the transport reads it
    std::optional<Clock::time_point> deadline;  // of the whole request, when it has one
    std::string method;
    int followed = 0;
    bool follow_redirects = true;
    bool read_body = true;
    bool read_error_body = true;

    // Connecting: the TCP connects under way (curl makes them; run_transfer watches their
    // limit), and how the last one ended.
    struct Connect {
        std::vector<PendingConnect> pending;
        bool unfinished = false;  // the last TCP connect begun has not completed
        int error_number = 0;     // why a socket could not be made
        bool timed_out = false;
        std::string detail;             // curl's words for a connect that failed, when we ended it
        bool deadline_reached = false;  // the connect ended at the whole request's limit
    } connect;

    // Sending: the request goes out, once more after a reused connection failed.
    struct Send {
        const std::string* body = nullptr;  // the request's body, when it has one
        std::size_t offset = 0;             // of the body, sent so far
        bool started = false;               // connected (or reused) and about to send
        int attempts = 0;
        bool resend_refused = false;
    } send;

    // The answer's head.
    struct Head {
        bool at_status_line = true;  // the next header line begins a head
        bool status_seen = false;
        long status = 0;
        bool bad_status = false;  // a status line we cannot read, or that libcurl read otherwise
        std::vector<HttpHeader> headers;
        bool done = false;
        bool stopped_after = false;  // the transfer ended once the head was read
    } head;

    // The answer's body, counted against the limit after decoding.
    struct Body {
        std::string first;              // the first piece, sized from Content-Length
        std::vector<std::string> more;  // the rest of a body that outgrew it, in pieces
        bool sized = false;
        std::size_t received = 0;
        bool too_large = false;  // the body went past the limit (or said it would)
    } body;

    // The no-data watch, from the connect to the answer's end.
    struct Idle {
        Clock::time_point last_received = Clock::now();
        curl_off_t last_downloaded = 0;
        bool expired = false;
    } idle;

    bool out_of_memory = false;  // anywhere in the exchange: an answer too large to hold

    const HttpHeader* find(std::string_view name) const;  // case-insensitive
    // Whether the body of this answer is read (not a redirect that is followed, not a body the
    // request does not want).
    bool wants_body() const;
    // Whether the request may go out once more on a new connection after a reused one failed
    // before the answer.
    bool may_send_again() const;
    bool body_known_empty() const;
    // The Content-Length of the answer, when it has one that reads as a number.
    std::optional<std::uint64_t> declared_length() const;
    // A body sent as it is (not gzip-encoded) whose length says it is past the limit.
    bool declared_too_large() const;
};

// The options every handle of every agent has, with the callbacks working on `hop`; curl
// writes its error texts into `error_buffer` (CURL_ERROR_SIZE bytes).
void set_transfer_options(CURL* h, Hop* hop, char* error_buffer, const AgentLimits& limits);
// TLS versions and the certificate check of `verifier`, which outlives the handle; each new
// connection's TLS context is set up with the hop's verifier and sessions.
void set_tls_options(CURL* h, Hop* hop, const Verifier& verifier);

// Runs the transfer of `curl`, whose callbacks work on `hop`, on the calling thread, and returns
// curl's code for it. `socket` is set to the connection the transfer left open (CURL_SOCKET_BAD
// when none).
CURLcode run_transfer(CURL* curl, Hop& hop, curl_socket_t& socket);

// What the end of a hop is judged against.
struct HopContext {
    const std::string& first_url;  // the chain's first URL, in error texts
    const std::string& url;        // this hop's URL
    bool https = false;
    bool pinned = false;
    std::optional<std::chrono::milliseconds> total_limit;
};

// What a hop's transfer ended with: an answer (its status, URL and headers, and its body or why
// the body did not come), or no answer.
struct HopEnd {
    base::Result<HttpResponse, TransportError> answer;
    bool out_of_descriptors = false;  // no answer, for want of a file descriptor
};

// Reads what the transfer of `hop` left behind (curl's code `rc`, its error buffer) and takes
// the answer's parts out of the hop.
HopEnd finish_hop(Hop& hop, CURLcode rc, const char* error_buffer, const HopContext& context);

}  // namespace vorn::client
