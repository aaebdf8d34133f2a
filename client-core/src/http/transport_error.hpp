#pragma once
// The texts of transport errors, and how a transfer that ended without an answer becomes one.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/agent.hpp"

namespace vorn::client {

// "{url}: {kind}[: {detail}][: {cause}]", the URL left out when there is none yet, and its user
// part, if any, written as "***@".
TransportError transport_error(const std::string& url, TransportKind kind,
                               std::string_view detail = {}, std::string_view cause = {});

std::string describe_duration(std::chrono::milliseconds d);  // "30 s", "500 ms"
std::string describe_size(std::size_t bytes);                // "256 MiB", "2 KiB", "10 bytes"

// "timed out: nothing received for {idle}"
std::string idle_text(const AgentLimits& limits);
// "the reply's body is larger than the limit of {max_body}"
std::string body_limit_text(const AgentLimits& limits);
inline constexpr std::string_view kBadStatusLineText = "the status line cannot be read";
inline constexpr std::string_view kHeadCutText =
    "the server closed the connection before the reply's header ended";

// How one transfer ended without an answer, as the classifier needs it.
struct Failure {
    CURLcode rc = CURLE_OK;
    std::string detail;  // curl's error buffer, or its text for the code
    long os_errno = 0;
    long verify_result = 0;
    bool https = false;
    bool pinned = false;
    bool resend_refused = false;
    bool idle_expired = false;
    bool request_started = false;
    bool status_seen = false;
    bool connect_timed_out = false;
    bool deadline_reached = false;
    int connect_errno = 0;
};

// EMFILE or ENFILE when the process or the system had no file descriptor left; 0 otherwise.
int descriptors_exhausted(const Failure& f);

// The transport error of a transfer that ended without an answer. A pure function of what the
// transfer left behind.
TransportError classify_failure(const Failure& f, const std::string& first_url,
                                const AgentLimits& limits,
                                const std::optional<std::chrono::milliseconds>& total_limit);

}  // namespace vorn::client
