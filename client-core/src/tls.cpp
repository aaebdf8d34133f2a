#include "vorn/client/tls.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <new>

#include "http/agent.hpp"
#include "tls_internal.hpp"
#include "vorn/base/text.hpp"
#include "vorn/base/unique_handle.hpp"

using vorn::base::err;
using vorn::base::kHexDigitsUpper;
using vorn::base::Result;
using vorn::base::UniqueHandle;

namespace vorn::client {

void CertificateSlot::store(Der der) {
    std::lock_guard<std::mutex> lock(mutex_);
    der_ = std::move(der);
}

std::optional<Der> CertificateSlot::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Der> out = std::move(der_);
    der_.reset();
    return out;
}

namespace {

// The signature schemes offered and accepted, most preferred first (OpenSSL's list syntax).
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// OPENSSL_free is a macro; this is the function its owners call.
void openssl_free(void* memory) {
    OPENSSL_free(memory);
}

template <class T>
using OpenSslMemory = UniqueHandle<T, openssl_free>;
using Bio = UniqueHandle<BIO, BIO_free>;

Der to_der(X509* cert) {
    unsigned char* buf = nullptr;
    int n = i2d_X509(cert, &buf);
    OpenSslMemory<unsigned char> owned(buf);
    if (n <= 0) return {};
    return Der(buf, buf + n);
}

// Replaces OpenSSL's chain verification for the Capture and Pinned verifiers. Only the
// end-entity certificate is looked at; the chain, the names and the dates are not. The
// handshake signatures are still checked by OpenSSL against that certificate's key.
int check_certificate(X509_STORE_CTX* store, const Verifier* verifier) {
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    Der der = leaf != nullptr ? to_der(leaf) : Der{};
    if (const auto* capture = std::get_if<Capture>(verifier)) {
        if (!der.empty() && capture->slot) capture->slot->store(std::move(der));
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    if (const auto* pinned = std::get_if<Pinned>(verifier)) {
        if (!der.empty() && der == pinned->der) {
            X509_STORE_CTX_set_error(store, X509_V_OK);
            return 1;
        }
        // The only failure this verifier reports, so the caller can tell it apart.
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 0;
}

// Called by OpenSSL (C code): no exception may leave it.
int verify_certificate(X509_STORE_CTX* store, void* arg) {
    try {
        return check_certificate(store, static_cast<const Verifier*>(arg));
    } catch (...) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_OUT_OF_MEM);
        return 0;
    }
}

std::string openssl_error_text(unsigned long code) {
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

// What a connection's context knows of the store its sessions go to.
struct SessionLink {
    TlsSessions* sessions;
    std::string origin;
};

void free_session_link(void*, void* link, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<SessionLink*>(link);
}

int session_link_index() {
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_session_link);
    return index;
}

SessionLink* session_link(const SSL* ssl) {
    return static_cast<SessionLink*>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), session_link_index()));
}

// Called by OpenSSL with a session the server gave (after a full handshake, or a TLS 1.3
// ticket); 1: the reference is ours.
int keep_new_session(SSL* ssl, SSL_SESSION* session) {
    SessionLink* link = session_link(ssl);
    if (link == nullptr) return 0;
    try {
        link->sessions->keep(link->origin, session);
        return 1;
    } catch (...) {
        return 0;
    }
}

// As the first handshake of a connection begins, before its hello is written: the origin's
// session is offered.
void offer_session(const SSL* ssl, int where, int) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_get_session(ssl) != nullptr) return;
    SessionLink* link = session_link(ssl);
    if (link == nullptr) return;
    try {
        if (SSL_SESSION* session = link->sessions->find(link->origin)) {
            SSL_set_session(const_cast<SSL*>(ssl), session);
            SSL_SESSION_free(session);
        }
    } catch (...) {
        // A full handshake, then.
    }
}

}  // namespace

TlsSessions::~TlsSessions() {
    for (auto& [origin, session] : sessions_) SSL_SESSION_free(session);
}

bool TlsSessions::attach(ssl_ctx_st* ctx, const std::string& origin) {
    const int index = session_link_index();
    if (index < 0) return false;
    auto* link = new (std::nothrow) SessionLink{this, {}};
    if (link == nullptr) return false;
    try {
        link->origin = origin;
    } catch (...) {
        delete link;
        return false;
    }
    if (SSL_CTX_set_ex_data(ctx, index, link) != 1) {
        delete link;
        return false;
    }
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL);
    SSL_CTX_sess_set_new_cb(ctx, keep_new_session);
    SSL_CTX_set_info_callback(ctx, offer_session);
    return true;
}

ssl_session_st* TlsSessions::find(const std::string& origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(origin);
    if (it == sessions_.end()) return nullptr;
    SSL_SESSION_up_ref(it->second);
    return it->second;
}

void TlsSessions::keep(const std::string& origin, ssl_session_st* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = sessions_.try_emplace(origin, session);
    if (added) return;
    SSL_SESSION_free(it->second);
    it->second = session;
}

bool configure_tls_context(ssl_ctx_st* ctx, const Verifier& verifier, TlsSessions* sessions,
                           const std::string& origin) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return false;
    }
    // A renegotiation would run a certificate check outside any request of ours.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    if (SSL_CTX_set1_sigalgs_list(ctx, kSignatureSchemes) != 1) return false;
    if (std::holds_alternative<SystemRoots>(verifier)) return true;
    // Peer verification must be on: with it off, OpenSSL ignores the callback's verdict.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verify_certificate, const_cast<Verifier*>(&verifier));
    // A resumed session skips the certificate check. A probe must see the certificate every
    // time, so it keeps no session. A pinned agent keeps the sessions of its own handshakes
    // (see TlsSessions).
    if (std::holds_alternative<Capture>(verifier)) {
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        return true;
    }
    return sessions == nullptr || sessions->attach(ctx, origin);
}

Result<Der> read_pem_certificate(std::string_view pem) {
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return err(std::string("out of memory"));
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        const int read = PEM_read_bio(bio.get(), &name, &header, &data, &length);
        OpenSslMemory<char> owned_name(name);
        OpenSslMemory<char> owned_header(header);
        OpenSslMemory<unsigned char> owned_data(data);
        if (read != 1) {
            unsigned long code = ERR_peek_last_error();
            ERR_clear_error();
            if (code == 0 || ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                return err(std::string("no certificate found in PEM"));
            }
            return err(openssl_error_text(code));
        }
        if (std::strcmp(name, "CERTIFICATE") == 0) return Der(data, data + length);
    }
}

std::vector<std::string> fingerprint_groups(std::string_view text, std::size_t length) {
    std::vector<std::string> groups;
    if (length == 0) return groups;
    for (std::size_t at = 0; at < text.size(); at += length) {
        groups.emplace_back(text.substr(at, length));
    }
    return groups;
}

std::string certificate_pem(const Der& der) {
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der.data(),
                            static_cast<int>(der.size()));
    base64.resize(static_cast<std::size_t>(n));
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < base64.size(); at += 64) {
        pem.append(base64, at, 64);
        pem += '\n';
    }
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

std::string certificate_fingerprint(const Der& der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr);
    std::string digits;
    for (unsigned int i = 0; i < size; ++i) {
        digits += kHexDigitsUpper[digest[i] >> 4];
        digits += kHexDigitsUpper[digest[i] & 0xF];
    }
    std::string out;
    for (const auto& group : fingerprint_groups(digits, 2)) {
        if (!out.empty()) out += ':';
        out += group;
    }
    return out;
}

Result<CapturedCertificate> capture_certificate(std::string_view server,
                                                std::chrono::milliseconds limit) {
    auto slot = std::make_shared<CertificateSlot>();
    {
        // A fresh agent per probe: no pooled connection and no resumable session, so every
        // probe makes a full handshake.
        HttpAgent agent(Capture{slot});
        std::string address(server);
        while (!address.empty() && address.back() == '/') address.pop_back();
        HttpRequest request;
        request.method = "GET";
        request.url = address + "/health";
        request.read_body = false;
        request.read_error_body = false;
        // The certificate that counts is the one of the server at the address: a redirect to
        // another server would have us pin that server's instead.
        request.follow_redirects = false;
        request.total_limit = limit;
        // Whatever the outcome, only the certificate counts.
        (void)agent.send(request);
    }
    std::optional<Der> der = slot->take();
    if (!der) return err(std::string("no certificate captured (server unreachable or not TLS)"));
    return CapturedCertificate{certificate_pem(*der), certificate_fingerprint(*der)};
}

Result<std::shared_ptr<HttpAgent>> pinned_agent(std::string_view pem) {
    return pinned_agent(pem, AgentLimits{});
}

Result<std::shared_ptr<HttpAgent>> pinned_agent(std::string_view pem, const AgentLimits& limits) {
    return read_pem_certificate(pem).transform(
        [&](Der der) { return std::make_shared<HttpAgent>(Pinned{std::move(der)}, limits); });
}

}  // namespace vorn::client
