#pragma once
// How an agent checks the server's certificate, and the certificate helpers behind trust on
// first use.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn/base/result.hpp"

struct ssl_ctx_st;      // OpenSSL's SSL_CTX
struct ssl_session_st;  // OpenSSL's SSL_SESSION

namespace vorn::client {

class HttpAgent;
struct AgentLimits;

using Der = std::vector<std::uint8_t>;

// The DER of the last end-entity certificate a capture probe's verifier saw. Shared between
// one probe and its verifier; each certificate check replaces the content.
class CertificateSlot {
  public:
    void store(Der der);
    std::optional<Der> take();  // leaves the slot empty

  private:
    std::mutex mutex_;
    std::optional<Der> der_;
};

// How an agent checks the server's certificate.
struct SystemRoots {};  // full chain and host-name checks against the system's root store
struct Capture {        // records the end-entity certificate in the slot and accepts it
    std::shared_ptr<CertificateSlot> slot;
};
struct Pinned {  // accepts only this end-entity certificate, byte for byte
    Der der;
};
using Verifier = std::variant<SystemRoots, Capture, Pinned>;

inline constexpr std::string_view kPinMismatchText =
    "server certificate does not match the pinned fingerprint";

// The TLS sessions of a pinned agent, one per origin (the latest), kept apart from every
// other agent's: a new connection of the agent offers the session of an earlier one, whichever
// of the agent's handles made it. Each session comes from a handshake that passed the pin (a
// refused one ends before it yields a session), and a server that cannot resume it falls back
// to a full handshake, which is checked again.
class TlsSessions {
  public:
    TlsSessions() = default;
    ~TlsSessions();
    TlsSessions(const TlsSessions&) = delete;
    TlsSessions& operator=(const TlsSessions&) = delete;

    // Makes the connection of `ctx` (made for `origin`) offer the origin's session and keep
    // the sessions it is given. The store must outlive the context. False without memory.
    bool attach(ssl_ctx_st* ctx, const std::string& origin);

    // With a reference of its own; none when there is none.
    ssl_session_st* find(const std::string& origin);
    // Takes over the caller's reference.
    void keep(const std::string& origin, ssl_session_st* session);

  private:
    std::mutex mutex_;
    std::map<std::string, ssl_session_st*, std::less<>> sessions_;
};

// Applies the TLS settings every agent shares (TLS 1.2 and 1.3, our signature schemes, no
// renegotiation) and the verifier's certificate check to a new connection's context, and for a
// pinned agent its session store (`sessions`, with the connection's origin). The verifier and
// the store must outlive every connection made with the context. False when OpenSSL refuses a
// setting.
bool configure_tls_context(ssl_ctx_st* ctx, const Verifier& verifier, TlsSessions* sessions,
                           const std::string& origin);

// An agent whose connections accept only the first certificate in `pem`. Fails with
// "no certificate found in PEM", or with the PEM reader's description of a broken section.
base::Result<std::shared_ptr<HttpAgent>> pinned_agent(std::string_view pem);
base::Result<std::shared_ptr<HttpAgent>> pinned_agent(std::string_view pem,
                                                      const AgentLimits& limits);

// The DER of the first CERTIFICATE section of a PEM text (other kinds of section skipped).
base::Result<Der> read_pem_certificate(std::string_view pem);

// `text` cut into consecutive groups of `length` characters (the last one possibly shorter).
std::vector<std::string> fingerprint_groups(std::string_view text, std::size_t length);

std::string certificate_pem(const Der& der);
std::string certificate_fingerprint(const Der& der);

}  // namespace vorn::client
