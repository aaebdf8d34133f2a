// The fake server itself: what later tests rely on it for (recording, keep-alive, scripted
// answers, certificates, TLS session resumption offered, clean stop).
#include "fake_server.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>

#include "sockets.hpp"

namespace vorn::test {
namespace {

using namespace std::chrono_literals;

// Sends the whole of `data` in one call and fails the test if fewer bytes go out. MSG_NOSIGNAL
// makes a peer that has already closed produce an error return instead of a SIGPIPE that would end
// the test process.
void send_all(int fd, const std::string& data) {
    ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
}

// Reads until `needle` has been seen (or the stream ends).
std::string read_until(int fd, const std::string& needle) {
    std::string got;
    char buf[4096];
    // The whole buffer is searched again after each recv, so a needle split across two reads is
    // still found; the result may also hold bytes that came after the needle.
    while (got.find(needle) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero (the peer closed) and negative (an error) both end the loop, so the caller gets
        // what arrived and its own expectation reports anything missing.
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

std::string read_all(int fd) {
    std::string got;
    char buf[4096];
    // Returns only once the peer closes or recv fails, so it is used only where the server ends
    // the connection itself.
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return got;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(FakeServer, RecordsRequestsAndKeepsTheConnection) {
    FakeServer server;
    server.route("POST", "/a", Reply::json(201, R"({"ok":true})"));
    int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    // The request has a percent-escaped query, the same header twice in different case, and a
    // 3-byte body sized by Content-Length.
    send_all(fd,
             "POST /a?x=%2E HTTP/1.1\r\nHost: h\r\nX-Two: 1\r\nx-two: 2\r\n"
             "Content-Length: 3\r\n\r\nabc");
    std::string first = read_until(fd, R"({"ok":true})");
    EXPECT_EQ(first.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << first;
    // 11 is the byte length of {"ok":true}.
    EXPECT_NE(first.find("Content-Length: 11\r\n"), std::string::npos);
    send_all(fd,
             "GET /missing HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
             "2\r\nhi\r\n1\r\n!\r\n0\r\n\r\n");
    std::string second = read_until(fd, R"({"error":"not found"})");
    EXPECT_EQ(second.rfind("HTTP/1.1 404 ", 0), 0u) << second;
    ::close(fd);

    // Records may lag the answers the client has already read, so the test waits for both before
    // reading them.
    ASSERT_TRUE(server.wait_for_requests(2, 5s));
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/a?x=%2E");
    EXPECT_EQ(reqs[0].path(), "/a");
    EXPECT_EQ(reqs[0].body, "abc");
    // header_count matches the name whatever its case and counts both lines, while header gives
    // the first line's value.
    EXPECT_EQ(reqs[0].header_count("X-TWO"), 2u);
    EXPECT_EQ(reqs[0].header("x-two"), "1");
    EXPECT_EQ(reqs[1].body, "hi!");
    EXPECT_EQ(reqs[0].connection, 1u);
    EXPECT_EQ(reqs[1].connection, 1u);
    // One accepted connection, numbered 1 for both requests, shows the connection was kept alive
    // between them.
    EXPECT_EQ(server.connection_count(), 1u);
}

TEST(FakeServer, ScriptedAnswers) {
    FakeServer server;
    // A route may compute its Reply from the recorded request; close=true is what lets read_all
    // return after this answer.
    server.route("GET", "/gz", [](const RecordedRequest&) {
        Reply r = Reply::json(200, "{\"a\":1}");
        r.gzip = true;
        r.close = true;
        return r;
    });
    server.route("GET", "/close", Reply::close_without_answer());
    server.route("GET", "/raw", Reply::raw_bytes("HTTP/1.1 200 OK\r\nBroken\r\n\r\n"));
    server.route("GET", "/late", Reply::json(200, "{}").with_delay(200ms));

    int fd = connect_to(server.port());
    send_all(fd, "GET /gz HTTP/1.1\r\nHost: h\r\n\r\n");
    std::string gz = read_all(fd);
    ::close(fd);
    std::string expected_body = gzip_encode("{\"a\":1}");
    EXPECT_NE(gz.find("Content-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_NE(gz.find("Connection: close\r\n"), std::string::npos);
    // The encoded body is the last bytes of the reply, so comparing the tail with gzip_encode of
    // the same text checks the bytes on the wire without inflating them.
    EXPECT_EQ(gz.substr(gz.size() - expected_body.size()), expected_body);

    fd = connect_to(server.port());
    send_all(fd, "GET /close HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(read_all(fd), "");
    ::close(fd);

    fd = connect_to(server.port());
    send_all(fd, "GET /raw HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(read_all(fd), "HTTP/1.1 200 OK\r\nBroken\r\n\r\n");
    ::close(fd);

    fd = connect_to(server.port());
    auto started = std::chrono::steady_clock::now();
    // Connection: close makes the server end the connection after the delayed answer, so read_all
    // returns.
    send_all(fd, "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_NE(read_all(fd).find("{}"), std::string::npos);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    ::close(fd);
    // Each of the four exchanges used its own accepted connection.
    EXPECT_EQ(server.connection_count(), 4u);
}

struct Inflated {
    std::string bytes;
    bool ended = false;  // the stream reached its end, trailer checked
    // Set when inflate fails for any reason other than running out of input.
    bool damaged = false;
};

// What a gzip decoder makes of `gz`, stopping after `limit` bytes of output.
Inflated gunzip(std::string_view gz, std::size_t limit) {
    Inflated out;
    z_stream z{};
    // Window bits 15 plus 16 make zlib accept only a gzip wrapper. If initialisation fails, the
    // result is empty, not ended and damaged.
    if (inflateInit2(&z, 15 + 16) != Z_OK) return {{}, false, true};
    // next_in is not const-qualified in z_stream, although inflate only reads through it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    char buf[64 * 1024];
    // The limit is checked before each 64 KiB step, so the output can pass it by up to one buffer.
    // For example, a limit of 1 with a 7-byte body produces all 7 bytes in the first step.
    while (out.bytes.size() < limit) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.bytes.append(buf, sizeof buf - z.avail_out);
        if (rc == Z_STREAM_END) {
            out.ended = true;
            break;
        }
        if (rc != Z_OK) {
            // Z_BUF_ERROR means no progress could be made because all input was used without
            // reaching the end, as with a stream that never ends. That outcome is neither ended
            // nor damaged.
            out.damaged = rc != Z_BUF_ERROR;  // Z_BUF_ERROR: the input ran out
            break;
        }
    }
    inflateEnd(&z);
    return out;
}

TEST(FakeServer, GzipBodiesInflateToWhatWasGiven) {
    std::string mixed;
    // Appends squares and commas until the text reaches 300 KiB, giving it less repetition than
    // the run of 'x'.
    for (std::size_t i = 0; mixed.size() < 300 * 1024; ++i) mixed += std::to_string(i * i) + ",";
    const std::string cases[] = {"", "{\"a\":1}", std::string(200 * 1024, 'x'), mixed};
    for (const std::string& body : cases) {
        SCOPED_TRACE(body.size());
        // A limit one past the body size lets even the empty body (limit 1) run to the stream's
        // end, and any surplus output would make the bytes differ.
        const Inflated got = gunzip(gzip_encode(body), body.size() + 1);
        EXPECT_FALSE(got.damaged);
        EXPECT_TRUE(got.ended);
        EXPECT_EQ(got.bytes, body);
    }
}

TEST(FakeServer, EndlessGzipInflatesToZerosAndNeverEnds) {
    constexpr std::size_t count = 5u * 1024 * 1024 + 3;
    const std::string gz = gzip_zeros_without_end(count);
    EXPECT_LT(gz.size(), count / 100);  // small on the wire, large once inflated
    // With a limit of twice count, only running out of input stops the decoder, leaving exactly
    // count zero bytes and no end.
    const Inflated got = gunzip(gz, 2 * count);
    EXPECT_FALSE(got.damaged);
    EXPECT_FALSE(got.ended);
    EXPECT_EQ(got.bytes.size(), count);
    EXPECT_EQ(got.bytes.find_first_not_of('\0'), std::string::npos);
}

TEST(FakeServer, StopEndsSilentAndIdleConnections) {
    FakeServer server;
    server.route("GET", "/silent", Reply::silent());
    int idle = connect_to(server.port());
    int silent = connect_to(server.port());
    send_all(silent, "GET /silent HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
    // Both the connection that sent nothing and the one whose reply is silent must be ended by
    // stop.
    server.stop();  // must not hang on either connection
    // Empty: stop closed the silent connection without answering it.
    EXPECT_EQ(read_all(silent), "");
    ::close(idle);
    ::close(silent);
}

struct TlsClient {
    // The context sets no verification, so the handshake completes whatever certificate the server
    // shows.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ~TlsClient() { SSL_CTX_free(ctx); }

    // One request over a fresh connection; returns the session for resumption.
    SSL_SESSION* fetch(std::uint16_t port, SSL_SESSION* resume, bool* resumed,
                       std::vector<std::uint8_t>* peer_der) {
        int fd = connect_to(port);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (resume != nullptr) SSL_set_session(ssl, resume);
        EXPECT_EQ(SSL_connect(ssl), 1);
        const char req[] = "GET /health HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
        SSL_write(ssl, req, sizeof req - 1);
        char buf[4096];
        // Reads until the server closes, so the whole reply, and any session tickets sent after
        // the handshake, arrive before the session is taken.
        while (SSL_read(ssl, buf, sizeof buf) > 0) {
        }
        *resumed = SSL_session_reused(ssl) == 1;
        if (peer_der != nullptr) {
            // The get1 call hands back a reference of its own, released by X509_free below.
            X509* peer = SSL_get1_peer_certificate(ssl);
            unsigned char* der = nullptr;
            // With *der null, i2d_X509 allocates the buffer itself, which is then freed with
            // OPENSSL_free.
            int n = i2d_X509(peer, &der);
            peer_der->assign(der, der + n);
            OPENSSL_free(der);
            X509_free(peer);
        }
        // The returned reference outlives SSL_free; the caller releases it with SSL_SESSION_free.
        SSL_SESSION* session = SSL_get1_session(ssl);
        SSL_shutdown(ssl);  // without it, freeing the connection spoils the session
        SSL_free(ssl);
        ::close(fd);
        // Drops errors left on this thread's OpenSSL queue by reads that ended on closure, so they
        // do not surface in later calls.
        ERR_clear_error();
        return session;
    }
};

TEST(FakeServer, TlsOffersResumptionAndSwitchesCertificates) {
    const auto& certs = CertificateSet::get();
    FakeServer server(certs.current);
    TlsClient client;
    // Starts true so that the expectation below shows fetch actually wrote false.
    bool resumed = true;
    std::vector<std::uint8_t> der;
    SSL_SESSION* session = client.fetch(server.port(), nullptr, &resumed, &der);
    EXPECT_FALSE(resumed);
    EXPECT_EQ(der, certs.current.der());
    SSL_SESSION* again = client.fetch(server.port(), session, &resumed, nullptr);
    // A client that asks for resumption gets it: so a test that sees no resumption knows the
    // client did not ask.
    EXPECT_TRUE(resumed);
    SSL_SESSION_free(session);
    SSL_SESSION_free(again);
    // One flag per handshake, in order: the full handshake, then the resumed one.
    EXPECT_EQ(server.handshakes_resumed(), (std::vector<bool>{false, true}));

    server.set_certificate(certs.renewed);
    // No session is offered here, so a full handshake shows the newly set certificate.
    SSL_SESSION_free(client.fetch(server.port(), nullptr, &resumed, &der));
    EXPECT_EQ(der, certs.renewed.der());
    EXPECT_NE(certs.renewed.der(), certs.current.der());
}

TEST(FakeServer, CertificateSetIsWhatItSays) {
    const auto& certs = CertificateSet::get();
    // -1 means notAfter lies before the present time.
    EXPECT_EQ(X509_cmp_current_time(X509_get0_notAfter(certs.expired.x509())), -1);
    EXPECT_EQ(X509_check_host(certs.wrong_host.x509(), "localhost", 0, 0, nullptr), 0);
    EXPECT_EQ(X509_check_host(certs.current.x509(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(certs.current.x509(), "127.0.0.1", 0), 1);
    // A result of 1 means the leaf's signature checks out against the ca's public key.
    EXPECT_EQ(X509_verify(certs.leaf.x509(), X509_get0_pubkey(certs.ca.x509())), 1);
    EXPECT_EQ(EVP_PKEY_base_id(X509_get0_pubkey(certs.rsa.x509())), EVP_PKEY_RSA);
    // The renewed certificate keeps the current one's key.
    EXPECT_EQ(
        EVP_PKEY_eq(X509_get0_pubkey(certs.renewed.x509()), X509_get0_pubkey(certs.current.x509())),
        1);
    ASSERT_EQ(certs.leaf.chain().size(), 1u);
}

}  // namespace
}  // namespace vorn::test
