// Capturing a server's certificate and pinning agents to it.
#include "vorn/client/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "http/agent.hpp"
#include "sockets.hpp"
#include "tls_internal.hpp"
#include "vorn/client/client.hpp"

namespace vorn::client {
namespace {

using namespace std::chrono_literals;
using test::CertificateSet;
using test::FakeServer;
using test::Reply;

const char* const kCaptureFailure = "no certificate captured (server unreachable or not TLS)";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

bool fingerprint_shaped(const std::string& f) {
    if (f.size() != 95) return false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        char c = f[i];
        bool ok = (i % 3 == 2) ? c == ':' : ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
        if (!ok) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Texts

TEST(TlsTexts, FingerprintGroups) {
    struct Case {
        std::string text;
        std::size_t length;
        std::vector<std::string> groups;
    } cases[] = {
        {"ABCDEF", 2, {"AB", "CD", "EF"}},
        {"ABCDE", 2, {"AB", "CD", "E"}},
        {"ABCDE", 3, {"ABC", "DE"}},
        {"", 2, {}},
        {"A", 4, {"A"}},
    };
    for (const auto& c : cases) EXPECT_EQ(fingerprint_groups(c.text, c.length), c.groups) << c.text;
}

TEST(TlsTexts, FingerprintIsTheDigestOfTheDerInGroups) {
    // SHA-256 of "abc" is ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad.
    Der abc{'a', 'b', 'c'};
    EXPECT_EQ(certificate_fingerprint(abc),
              "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:"
              "61:F2:00:15:AD");
    EXPECT_TRUE(fingerprint_shaped(certificate_fingerprint(CertificateSet::get().current.der())));
}

TEST(TlsTexts, PemLines) {
    Der der(1000);
    for (std::size_t i = 0; i < der.size(); ++i) der[i] = static_cast<std::uint8_t>(i * 7);
    std::string pem = certificate_pem(der);
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    ASSERT_EQ(pem.back(), '\n');
    auto lines = lines_of(pem);
    ASSERT_EQ(lines.size(), 23u);  // two markers and 21 lines of Base64
    EXPECT_EQ(lines.front(), "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(lines.back(), "-----END CERTIFICATE-----");
    for (std::size_t i = 1; i <= 20; ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
    EXPECT_EQ(lines[21].size(), 56u);
    auto back = read_pem_certificate(pem);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, der);

    // Padding: 1 and 2 bytes left over.
    EXPECT_EQ(certificate_pem(Der{'a'}),
              "-----BEGIN CERTIFICATE-----\nYQ==\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(certificate_pem(Der{'a', 'b'}),
              "-----BEGIN CERTIFICATE-----\nYWI=\n-----END CERTIFICATE-----\n");
}

TEST(TlsTexts, ReadingPem) {
    const auto& certs = CertificateSet::get();
    const std::string current = certs.current.pem();
    const std::string renewed = certs.renewed.pem();
    struct Case {
        const char* name;
        std::string pem;
        bool ok;
        Der der;
        std::string error;
    } cases[] = {
        {"one certificate", current, true, certs.current.der(), ""},
        {"key first", certs.current.key_pem() + current, true, certs.current.der(), ""},
        {"two certificates: the first", renewed + current, true, certs.renewed.der(), ""},
        {"text around it", "junk line\n" + current + "more junk\n", true, certs.current.der(), ""},
        {"CRLF lines",
         [&] {
             std::string crlf;
             for (char c : current) {
                 if (c == '\n') crlf += '\r';
                 crlf += c;
             }
             return crlf;
         }(),
         true, certs.current.der(), ""},
        {"empty", "", false, {}, "no certificate found in PEM"},
        {"no PEM at all", "hello", false, {}, "no certificate found in PEM"},
        {"only a key", certs.current.key_pem(), false, {}, "no certificate found in PEM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto der = read_pem_certificate(c.pem);
        ASSERT_EQ(der.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*der, c.der);
        } else {
            EXPECT_EQ(der.error(), c.error);
        }
    }
    auto broken = read_pem_certificate(
        "-----BEGIN CERTIFICATE-----\n!!!not base64!!!\n-----END CERTIFICATE-----\n");
    ASSERT_FALSE(broken.ok());
    EXPECT_FALSE(broken.error().empty());
    EXPECT_NE(broken.error(), "no certificate found in PEM");
}

TEST(TlsTexts, PinnedClientWithoutCertificateIsNeverBuilt) {
    auto client = AdminClient::pinned("https://127.0.0.1:1", "no pem here");
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().fmt(), "network error: no certificate found in PEM");
}

// ---------------------------------------------------------------------------------------------
// Capture

TEST(TlsCapture, TheDefaultLimitIsEightSeconds) {
    EXPECT_EQ(kCaptureLimit, 8000ms);
}

TEST(TlsCapture, AnyStatusStillYieldsTheCertificate) {
    const auto& cert = CertificateSet::get().current;
    for (int status : {200, 404, 500}) {
        SCOPED_TRACE(status);
        FakeServer server(cert);
        server.route("GET", "/health", Reply::json(status, "{}"));
        auto captured = capture_certificate(server.url());
        ASSERT_TRUE(captured.ok()) << captured.error();
        EXPECT_EQ(captured->pem, certificate_pem(cert.der()));
        EXPECT_EQ(captured->fingerprint, certificate_fingerprint(cert.der()));
        EXPECT_TRUE(fingerprint_shaped(captured->fingerprint));
        // The PEM text is what a pinned client is then built from.
        EXPECT_EQ(read_pem_certificate(captured->pem).value(), cert.der());
        ASSERT_EQ(server.request_count(), 1u);
        auto req = server.requests()[0];
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.target, "/health");
        EXPECT_FALSE(req.header("authorization"));
    }
}

TEST(TlsCapture, ProbeAddress) {
    FakeServer server(CertificateSet::get().current);
    struct Case {
        std::string address;
        const char* target;
    } cases[] = {
        {server.url(), "/health"},
        {server.url() + "///", "/health"},
        {server.url() + "/api/", "/api/health"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        server.clear_requests();
        ASSERT_TRUE(capture_certificate(c.address).ok());
        ASSERT_EQ(server.request_count(), 1u);
        EXPECT_EQ(server.requests()[0].target, c.target);
    }
}

TEST(TlsCapture, NothingToCapture) {
    FakeServer plain;
    std::uint16_t port;
    {
        FakeServer gone;
        port = gone.port();
    }
    const std::string addresses[] = {
        plain.url(),                                          // speaks plain HTTP
        "https://127.0.0.1:" + std::to_string(plain.port()),  // TLS to a plain HTTP server
        "https://127.0.0.1:" + std::to_string(port),          // nothing listening
        "https://no-such-host.invalid",
        "not a url",
        "",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE(address);
        auto captured = capture_certificate(address, 1000ms);
        ASSERT_FALSE(captured.ok());
        EXPECT_EQ(captured.error(), kCaptureFailure);
    }
}

// The 8 seconds are for the whole probe: a connect that never completes ends with them, not
// with the connect limit of 30 seconds.
TEST(TlsCapture, TheLimitCoversTheConnect) {
    test::StalledListener listener;
    auto started = std::chrono::steady_clock::now();
    auto captured =
        capture_certificate("https://127.0.0.1:" + std::to_string(listener.port()), 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.error(), kCaptureFailure);
}

TEST(TlsCapture, ServerSilentAfterTheHandshake) {
    FakeServer server(CertificateSet::get().current);
    server.set_connection_start(test::ConnectionStart::SilentAfterHandshake);
    auto started = std::chrono::steady_clock::now();
    auto captured = capture_certificate(server.url(), 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(captured.ok()) << captured.error();
    EXPECT_EQ(captured->fingerprint, certificate_fingerprint(CertificateSet::get().current.der()));
}

TEST(TlsCapture, OnlyTheEndEntityCertificate) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.leaf);
    auto captured = capture_certificate(server.url());
    ASSERT_TRUE(captured.ok()) << captured.error();
    EXPECT_EQ(captured->pem, certificate_pem(certs.leaf.der()));
}

// Each probe starts afresh: a server that renewed its certificate between two probes shows the
// new one to the second, through a full handshake of its own.
TEST(TlsCapture, EveryProbeMakesItsOwnHandshake) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.current);
    auto first = capture_certificate(server.url());
    ASSERT_TRUE(first.ok()) << first.error();
    server.set_certificate(certs.renewed);
    auto second = capture_certificate(server.url());
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(first->fingerprint, certificate_fingerprint(certs.current.der()));
    EXPECT_EQ(second->fingerprint, certificate_fingerprint(certs.renewed.der()));
    EXPECT_EQ(server.connection_count(), 2u);
    EXPECT_EQ(server.handshakes_resumed(), (std::vector<bool>{false, false}));
}

// The certificate that counts is the one of the server at the address: the probe follows no
// redirect, so another server's is never captured in its place.
TEST(TlsCapture, TheServerAtTheAddressCounts) {
    const auto& certs = CertificateSet::get();
    FakeServer second(certs.renewed);
    FakeServer first(certs.current);
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        first.route("GET", "/health", Reply::redirect(status, second.url() + "/health"));
        auto captured = capture_certificate(first.url());
        ASSERT_TRUE(captured.ok()) << captured.error();
        EXPECT_EQ(captured->fingerprint, certificate_fingerprint(certs.current.der()));
        EXPECT_EQ(second.connection_count(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Pinning

AdminClient pinned_client(const FakeServer& server, const test::TestCertificate& pin) {
    auto client = AdminClient::pinned(server.url(), pin.pem());
    EXPECT_TRUE(client.ok());
    return std::move(client).value();
}

TEST(TlsPinning, WhatThePinAccepts) {
    const auto& certs = CertificateSet::get();
    struct Case {
        const char* name;
        const test::TestCertificate& served;
        const test::TestCertificate& pinned;
        bool accepted;
    } cases[] = {
        {"the pinned certificate", certs.current, certs.current, true},
        {"an RSA certificate", certs.rsa, certs.rsa, true},
        {"expired", certs.expired, certs.expired, true},
        {"for another host", certs.wrong_host, certs.wrong_host, true},
        {"a leaf with its CA, pinned by the leaf", certs.leaf, certs.leaf, true},
        {"renewed: same key, other bytes", certs.renewed, certs.current, false},
        {"a leaf with its CA, pinned by the CA", certs.leaf, certs.ca, false},
        {"another key", certs.rsa, certs.current, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.served);
        server.route("GET", "/server/info",
                     Reply::json(200, R"({"version":"1","uptime_secs":5,"hostname":"h"})"));
        AdminClient client = pinned_client(server, c.pinned);
        auto info = client.server_info("t");
        if (c.accepted) {
            ASSERT_TRUE(info.ok()) << info.error().fmt();
            EXPECT_EQ(info->hostname, "h");
        } else {
            ASSERT_FALSE(info.ok());
            EXPECT_EQ(info.error().fmt(),
                      "network error: " + server.url() +
                          "/server/info: Connection Failed: tls connection init failed: "
                          "server certificate does not match the pinned fingerprint");
            EXPECT_EQ(server.request_count(), 0u);
        }
    }
}

TEST(TlsPinning, ThePlainClientChecksTheChain) {
    FakeServer server(CertificateSet::get().current);
    auto info = AdminClient::new_(server.url()).server_info("t");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().text.rfind(server.url() +
                                          "/server/info: Connection Failed: tls connection init "
                                          "failed: ",
                                      0),
              0u)
        << info.error().text;
    EXPECT_EQ(info.error().text.find("pinned"), std::string::npos);
}

// A new connection of a pinned agent resumes the session of an earlier one (sessions come only
// from handshakes that passed the pin). A server that changed its certificate cannot resume it:
// the full handshake it falls back to is checked, and the changed certificate refused.
TEST(TlsPinning, ANewConnectionResumesAndAChangedCertificateIsStillRefused) {
    const auto& certs = CertificateSet::get();
    for (int version : {0, TLS1_2_VERSION}) {
        SCOPED_TRACE(version == 0 ? "TLS 1.3" : "TLS 1.2");
        FakeServer server(certs.current);
        server.set_tls_max_version(version);
        server.set_certificate(certs.current);
        server.route("GET", "/admin/users", [](const test::RecordedRequest&) {
            Reply r = Reply::json(200, "[]");
            r.close = true;  // each request on a new connection
            return r;
        });
        AdminClient client = pinned_client(server, certs.current);
        ASSERT_TRUE(client.list_users("t").ok());
        ASSERT_TRUE(client.list_users("t").ok());
        ASSERT_TRUE(AdminClient(client).list_users("t").ok());
        EXPECT_EQ(server.handshake_count(), 3u);
        EXPECT_EQ(server.handshakes_resumed(), (std::vector<bool>{false, true, true}));

        server.set_certificate(certs.renewed);
        auto refused = client.list_users("t");
        ASSERT_FALSE(refused.ok());
        EXPECT_NE(
            refused.error().text.find("server certificate does not match the pinned fingerprint"),
            std::string::npos)
            << refused.error().text;
        EXPECT_EQ(server.request_count(), 3u);
        // And it stays refused: the refused handshake left no session behind.
        auto again = client.list_users("t");
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(server.request_count(), 3u);
    }
}

// Agents share no sessions: a second agent for the same server makes a full handshake.
TEST(TlsPinning, AnotherAgentDoesNotResume) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.current);
    server.route("GET", "/admin/users", Reply::json(200, "[]"));
    ASSERT_TRUE(pinned_client(server, certs.current).list_users("t").ok());
    ASSERT_TRUE(pinned_client(server, certs.current).list_users("t").ok());
    EXPECT_EQ(server.handshakes_resumed(), (std::vector<bool>{false, false}));
}

TEST(TlsPinning, SequentialRequestsShareOneConnection) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.current);
    server.route("GET", "/admin/users", Reply::json(200, "[]"));
    AdminClient client = pinned_client(server, certs.current);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(client.list_users("t").ok()) << i;
    EXPECT_EQ(server.connection_count(), 1u);
    EXPECT_EQ(server.handshake_count(), 1u);
}

TEST(TlsPinning, TlsVersions) {
    const auto& certs = CertificateSet::get();
    struct Case {
        const char* name;
        const test::TestCertificate& cert;
        int server_max;
        const char* negotiated;  // nullptr: refused
    } cases[] = {
        {"TLS 1.3, EC", certs.current, 0, "TLSv1.3"},
        {"TLS 1.2, EC", certs.current, TLS1_2_VERSION, "TLSv1.2"},
        {"TLS 1.2, RSA", certs.rsa, TLS1_2_VERSION, "TLSv1.2"},
        {"TLS 1.1 is not spoken", certs.current, TLS1_1_VERSION, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.cert);
        server.set_tls_max_version(c.server_max);
        server.route("GET", "/admin/users", Reply::json(200, "[]"));
        AdminClient client = pinned_client(server, c.cert);
        auto users = client.list_users("t");
        if (c.negotiated == nullptr) {
            ASSERT_FALSE(users.ok());
            EXPECT_EQ(users.error().fmt().rfind("network error: " + server.url() +
                                                    "/admin/users: Connection Failed: tls "
                                                    "connection init failed: ",
                                                0),
                      0u)
                << users.error().fmt();
            EXPECT_EQ(server.handshake_count(), 0u);
        } else {
            ASSERT_TRUE(users.ok()) << users.error().fmt();
            EXPECT_EQ(server.handshake_versions(), std::vector<std::string>{c.negotiated});
        }
    }
}

// A P-521 key can only sign with a scheme that is not on our list: the server finds no
// signature scheme to use, and no handshake completes, for the probe as for a pinned agent.
TEST(TlsPinning, SignatureSchemesOutsideOurList) {
    static const auto cert = test::TestCertificate::self_signed(test::TestKey::ec("P-521"));
    FakeServer server(cert);
    auto captured = capture_certificate(server.url(), 2000ms);
    ASSERT_FALSE(captured.ok());
    EXPECT_EQ(captured.error(), kCaptureFailure);
    auto users = pinned_client(server, cert).list_users("t");
    ASSERT_FALSE(users.ok());
    EXPECT_NE(users.error().text.find("tls connection init failed"), std::string::npos);
    EXPECT_EQ(server.handshake_count(), 0u);
}

TEST(TlsPinning, CapturedThenPinned) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.rsa);
    auto captured = capture_certificate(server.url() + "/");
    ASSERT_TRUE(captured.ok()) << captured.error();
    auto client = AdminClient::pinned(server.url() + "/", captured->pem);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client->base_url, server.url());
    server.route("GET", "/setup/status", Reply::json(200, R"({"needs_setup":false})"));
    auto status = client->setup_status();
    ASSERT_TRUE(status.ok()) << status.error().fmt();
    EXPECT_FALSE(*status);
}

}  // namespace
}  // namespace vorn::client
