#include "http/transport_error.hpp"

#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>

#include "tls_internal.hpp"

namespace vorn::client {
namespace {

// The user part of an address ("https://user:secret@host/", or a token alone as in
// "https://TOKEN@host/") is not repeated in error texts: the console shows those texts in its
// log. It becomes "***@" as a whole.
std::string without_user_part(const std::string& url) {
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos) return url;
    const std::size_t start = authority + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
    if (at == std::string::npos || at < start) return url;
    return url.substr(0, start) + "***" + url.substr(at);
}

bool tls_failure(CURLcode rc) {
    switch (rc) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

}  // namespace

TransportError transport_error(const std::string& url, TransportKind kind, std::string_view detail,
                               std::string_view cause) {
    std::string text;
    if (!url.empty()) text = without_user_part(url) + ": ";
    text += transport_kind_text(kind);
    if (!detail.empty()) text.append(": ").append(detail);
    if (!cause.empty()) text.append(": ").append(cause);
    return TransportError{kind, std::move(text)};
}

std::string describe_duration(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string describe_size(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string idle_text(const AgentLimits& limits) {
    return "timed out: nothing received for " + describe_duration(limits.idle);
}

std::string body_limit_text(const AgentLimits& limits) {
    return "the reply's body is larger than the limit of " + describe_size(limits.max_body);
}

int descriptors_exhausted(const Failure& f) {
    for (long e : {static_cast<long>(f.connect_errno), f.os_errno}) {
        if (e == EMFILE || e == ENFILE) return static_cast<int>(e);
    }
    return 0;
}

TransportError classify_failure(const Failure& f, const std::string& first_url,
                                const AgentLimits& limits,
                                const std::optional<std::chrono::milliseconds>& total_limit) {
    using K = TransportKind;
    if (int e = descriptors_exhausted(f)) {
        return transport_error(
            first_url, K::ConnectionFailed,
            e == EMFILE ? "too many open files" : "too many open files in system");
    }
    if (f.resend_refused) {
        return transport_error(first_url, K::NetworkError,
                               "connection closed before the response arrived");
    }
    if (f.connect_timed_out || f.connect_errno != 0) {
        std::string cause = !f.connect_timed_out ? std::strerror(f.connect_errno)
                            : f.deadline_reached
                                ? "timed out after " + describe_duration(*total_limit)
                                : "connect timed out after " + describe_duration(limits.connect);
        return transport_error(first_url, K::ConnectionFailed, f.detail, cause);
    }
    if (f.idle_expired || f.rc == CURLE_OPERATION_TIMEDOUT) {
        std::string what = f.idle_expired ? idle_text(limits) : f.detail;
        if (!f.request_started) {
            if (f.https) {
                return transport_error(first_url, K::ConnectionFailed, "tls connection init failed",
                                       what);
            }
            return transport_error(first_url, K::ConnectionFailed, what);
        }
        return transport_error(first_url, K::NetworkError, what);
    }
    if (tls_failure(f.rc)) {
        std::string_view cause = f.detail;
        if (f.pinned && f.verify_result == X509_V_ERR_APPLICATION_VERIFICATION) {
            cause = kPinMismatchText;
        }
        return transport_error(first_url, K::ConnectionFailed, "tls connection init failed", cause);
    }
    const std::string os_text = f.os_errno != 0 ? std::strerror(static_cast<int>(f.os_errno)) : "";
    switch (f.rc) {
        case CURLE_URL_MALFORMAT:
            return transport_error(first_url, K::BadUrl, f.detail);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return transport_error(first_url, K::DnsFailed, f.detail);
        case CURLE_COULDNT_CONNECT:
            return transport_error(first_url, K::ConnectionFailed, f.detail, os_text);
        case CURLE_UNSUPPORTED_PROTOCOL:
            // The scheme was checked before; what curl refuses here is the answer's protocol
            // version (or an answer without a status line).
            return transport_error(first_url, K::BadStatus, f.detail);
        case CURLE_WEIRD_SERVER_REPLY:
            return transport_error(first_url, f.status_seen ? K::BadHeader : K::BadStatus,
                                   f.detail);
        default:
            return transport_error(first_url, K::NetworkError, f.detail,
                                   os_text == f.detail ? std::string() : os_text);
    }
}

std::string_view transport_kind_text(TransportKind kind) {
    static constexpr std::string_view kTexts[] = {
        "Bad URL",    "Unknown Scheme", "Dns Failed",    "Connection Failed", "Too Many Redirects",
        "Bad Status", "Bad Header",     "Network Error",
    };
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kTexts) ? kTexts[index] : "Network Error";
}

}  // namespace vorn::client
