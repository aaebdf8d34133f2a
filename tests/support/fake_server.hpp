#pragma once
// An in-process stand-in for a Vorn server, for tests.
//
// It listens on 127.0.0.1 on an ephemeral port, speaks plain HTTP/1.1 or HTTPS (with
// certificates made at test time), records every request it reads, counts TCP connections and
// TLS handshakes, keeps connections alive between requests, and answers from a script of
// handlers keyed by method and path. A thread serves each connection; stop() (and the
// destructor) ends and joins every one of them.
//
//     vorn::test::FakeServer server;                       // plain HTTP
//     server.route("GET", "/admin/users", vorn::test::Reply::json(200, "[]"));
//     auto client = vorn::client::AdminClient::new_(server.url());
//     ...
//     EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer t");
#include <openssl/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorn::test {

// ---------------------------------------------------------------------------------------------
// Keys and certificates

class TestKey {
  public:
    static TestKey rsa(int bits = 2048);
    static TestKey ec(const char* curve = "P-256");
    // An Ed25519 key: made from the 32 bytes of `seed` (the same seed, the same key), or at
    // random when there is none. Ed25519 signatures are deterministic, so a certificate of a
    // seeded key with fixed dates is the same, byte for byte, every time it is made.
    static TestKey ed25519(const std::optional<std::array<std::uint8_t, 32>>& seed = std::nullopt);
    // One key of each kind per process, for tests that do not care which key they get.
    static const TestKey& shared_rsa();
    static const TestKey& shared_ec();

    EVP_PKEY* get() const { return key_.get(); }

  private:
    std::shared_ptr<EVP_PKEY> key_;
};

struct CertificateOptions {
    std::string common_name = "localhost";
    std::vector<std::string> dns_names = {"localhost"};
    std::vector<std::string> ip_addresses = {"127.0.0.1"};
    long serial = 1;
    // Validity, relative to now ...
    std::chrono::seconds not_before = -std::chrono::hours(1);
    std::chrono::seconds not_after = std::chrono::hours(24 * 365);
    // ... unless fixed (ASN.1 GeneralizedTime text such as "20250101000000Z").
    std::optional<std::string> fixed_not_before;
    std::optional<std::string> fixed_not_after;
    bool is_ca = false;
};

// A certificate, its private key, and the certificates a server sends after it.
class TestCertificate {
  public:
    static TestCertificate self_signed(const TestKey& key, CertificateOptions options = {});
    // A certificate signed by `issuer`; a server presenting it sends `issuer` after it.
    static TestCertificate issued_by(const TestCertificate& issuer, const TestKey& key,
                                     CertificateOptions options = {});

    std::vector<std::uint8_t> der() const;
    std::string pem() const;  // this certificate only
    std::string key_pem() const;
    X509* x509() const { return cert_.get(); }
    const TestKey& key() const { return key_; }
    const std::vector<std::shared_ptr<X509>>& chain() const { return chain_; }

  private:
    std::shared_ptr<X509> cert_;
    TestKey key_;
    std::vector<std::shared_ptr<X509>> chain_;
};

// The usual set of certificates for pinning tests, all for 127.0.0.1 / localhost unless said.
struct CertificateSet {
    TestCertificate current;     // self-signed, EC key
    TestCertificate renewed;     // same key and names as `current`, new serial and dates
    TestCertificate expired;     // same key, validity ended yesterday
    TestCertificate wrong_host;  // same key, only for "wrong.example"
    TestCertificate rsa;         // self-signed, RSA key
    TestCertificate ca;          // a CA ...
    TestCertificate leaf;        // ... and a leaf signed by it (served as leaf + CA)

    static const CertificateSet& get();  // made once per process
};

// ---------------------------------------------------------------------------------------------
// Requests and replies

struct Header {
    std::string name;
    std::string value;
};

struct RecordedRequest {
    std::size_t connection = 0;  // 1-based number of the TCP connection it arrived on
    std::string method;
    std::string target;  // the raw request target, exactly as sent
    std::string version;
    std::vector<Header> headers;  // in order, names as sent
    std::string body;             // the bytes after the head (de-chunked if chunked)

    std::string path() const;  // the target up to "?"
    // The first header of that name (case-insensitive), or none.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

struct Reply {
    enum class Action {
        Answer,             // send the answer below
        Silent,             // never answer; hold the connection until the client goes
        Close,              // close the connection without a byte
        HeadersThenSilent,  // send the head (with `content_length`), then nothing more
        Raw,                // send `raw` as it is, then close
        Endless,            // send `raw`, then `body` again and again until the client goes
        RawThenServe,       // send `raw`, then, after `delay_more`, `more`; then serve on
    };

    int status = 200;
    std::string reason;           // empty: the usual phrase for the status
    std::vector<Header> headers;  // sent as given, before the ones added below
    std::string body;
    bool gzip = false;  // gzip-encode the body and add "Content-Encoding: gzip"
    // Declared Content-Length, when it should differ from the body's size. A larger value
    // gives a truncated answer: the body is sent and the connection closed.
    std::optional<std::size_t> content_length;
    bool close = false;                  // add "Connection: close" and close after the answer
    std::chrono::milliseconds delay{0};  // wait this long before doing anything
    Action action = Action::Answer;
    std::string raw;
    std::string more;                         // RawThenServe: sent after `raw` and a pause
    std::chrono::milliseconds delay_more{0};  // the pause

    static Reply json(int status, std::string body);
    static Reply text(int status, std::string body, std::string content_type = "text/plain");
    static Reply empty(int status);
    static Reply redirect(int status, std::string location);
    static Reply silent();
    static Reply close_without_answer();
    static Reply headers_then_silent(int status, std::size_t declared_length);
    static Reply raw_bytes(std::string bytes);
    // `bytes` as they are, then (after `pause`, in a write of their own) `more`, with the
    // connection kept open for the next request: an answer misframed on a reused connection.
    static Reply raw_then_serve(std::string bytes, std::string more = {},
                                std::chrono::milliseconds pause = {});
    // `head` as it is, then `piece` over and over: a body that never ends.
    static Reply endless(std::string head, std::string piece);

    Reply&& with_header(std::string name, std::string value) &&;
    Reply&& with_delay(std::chrono::milliseconds d) &&;
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// What the server does right after accepting a connection.
enum class ConnectionStart {
    Normal,
    SilentAfterAccept,     // accept the TCP connection, then read nothing and say nothing
    SilentAfterHandshake,  // complete the TLS handshake, then say nothing
};

// gzip bytes of `data`.
std::string gzip_encode(std::string_view data);

// The start of a gzip stream that inflates to `count` zero bytes and never ends (no final
// block, no trailer): an answer too large to hold.
std::string gzip_zeros_without_end(std::size_t count);

// gzip bytes of `head`, then `count` times `piece`, then `tail`, made without the whole text
// ever being in memory: a large body that costs the server little to hold.
std::string gzip_repeated(std::string_view head, std::string_view piece, std::size_t count,
                          std::string_view tail);

// ---------------------------------------------------------------------------------------------

class FakeServer {
  public:
    FakeServer();                                             // plain HTTP
    explicit FakeServer(const TestCertificate& certificate);  // HTTPS
    // HTTPS on a given port of 127.0.0.1 (0: any free one).
    FakeServer(const TestCertificate& certificate, std::uint16_t port);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    // Answers requests whose method and path (target up to "?") match exactly; a later route
    // for the same pair replaces the earlier one.
    void route(std::string method, std::string path, Handler handler);
    void route(std::string method, std::string path, Reply reply);
    // For requests no route matches. The default answers 404 {"error":"not found"}.
    void fallback(Handler handler);

    // Connections accepted from now on present this certificate.
    void set_certificate(const TestCertificate& certificate);
    void set_connection_start(ConnectionStart start);
    // The highest TLS version offered from now on (TLS1_2_VERSION, ...; 0: OpenSSL's highest).
    void set_tls_max_version(int version);
    // Whether requests are kept for requests() (on by default). A long-running server turns it
    // off so that it does not grow with every request.
    void set_keep_requests(bool keep);

    bool tls() const { return tls_; }
    std::uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    std::size_t connection_count() const;
    std::size_t handshake_count() const;                  // completed TLS handshakes
    std::vector<bool> handshakes_resumed() const;         // per completed handshake
    std::vector<std::string> handshake_versions() const;  // "TLSv1.3", "TLSv1.2", ...
    // Waits (up to `timeout`) until at least `n` requests have been recorded.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Waits (up to `timeout`) until at most `n` connections are still open on the server's side.
    bool wait_for_open_connections(std::size_t n, std::chrono::milliseconds timeout) const;
    void clear_requests();

    void stop();

  private:
    struct Connection;
    void start(bool tls, std::uint16_t port = 0);
    void accept_loop();
    void serve(int fd, std::size_t number);
    bool serve_requests(Connection& conn, std::size_t number);
    Handler handler_for(const std::string& method, const std::string& path) const;
    bool sleep_unless_stopped(std::chrono::milliseconds d) const;
    void hold_silently(Connection& conn, bool raw) const;
    void close_fd(int fd);

    bool tls_ = false;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::shared_ptr<SSL_CTX> ssl_ctx_;
    int tls_max_version_ = 0;
    bool keep_requests_ = true;
    ConnectionStart connection_start_ = ConnectionStart::Normal;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    Handler fallback_;
    std::vector<RecordedRequest> requests_;
    std::size_t connections_ = 0;
    std::vector<bool> handshakes_;
    std::vector<std::string> versions_;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace vorn::test
