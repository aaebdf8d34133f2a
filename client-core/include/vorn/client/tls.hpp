#pragma once
// Trust on first use: capturing the certificate a server presents. (A client pinned to the
// captured certificate comes from AdminClient::pinned.)
#include <chrono>
#include <string>
#include <string_view>

#include "vorn/base/result.hpp"

namespace vorn::client {

struct CapturedCertificate {
    std::string pem;          // one CERTIFICATE section, 64-character lines, LF only
    std::string fingerprint;  // SHA-256 of the DER: 32 upper-case hex pairs joined by ":"
};

// The probe's limit on its whole request.
inline constexpr std::chrono::milliseconds kCaptureLimit{8000};

// Connects to `server` (every trailing "/" removed, then "/health" appended) with a fresh
// agent that accepts any certificate, and returns the certificate of the last TLS handshake.
// Fails with "no certificate captured (server unreachable or not TLS)" when none was seen.
base::Result<CapturedCertificate> capture_certificate(
    std::string_view server, std::chrono::milliseconds limit = kCaptureLimit);

}  // namespace vorn::client
