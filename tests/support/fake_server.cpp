#include "fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "vorn/base/text.hpp"

namespace vorn::test {

using base::ascii_iequals;
using base::to_ascii_lower;
using base::trim_blanks;

namespace {

// Only the oldest queued OpenSSL error is taken, if there is one, and its text is appended to the
// message. The function never returns, so callers can use it on failure paths in place of a
// return.
[[noreturn]] void fail(const std::string& what) {
    unsigned long code = ERR_get_error();
    std::string text = what;
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    throw std::runtime_error("fake server: " + text);
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data points `data` at the memory BIO's own bytes and returns their length, so
    // the string must be built before the caller frees the BIO.
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Codes not listed get the generic phrase "Status"; the number in front of it still carries the
// meaning.
const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// TLS writes go through OpenSSL without the MSG_NOSIGNAL flag that plain sends use. A write to a
// closed peer could therefore raise SIGPIPE and end the test process, so the signal is ignored
// process-wide, once, however many servers start.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

// A gzip deflate stream (zlib's own header and trailer); `deflate` takes one step of it.
class GzipStream {
  public:
    explicit GzipStream(int strategy) {
        // A window of 15 plus 16 makes zlib write a gzip header and trailer instead of its own.
        // Memory level 8 is zlib's default.
        if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, strategy) != Z_OK) {
            throw std::runtime_error("fake server: zlib cannot start a gzip stream");
        }
    }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;
    ~GzipStream() { deflateEnd(&z_); }

    // Compresses `data` into `out`; `flush` as for zlib's deflate (Z_FINISH ends the stream).
    void deflate(std::string_view data, int flush, std::string& out) {
        // zlib's input pointer is non-const, but deflate only reads through it.
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z_.avail_in = static_cast<uInt>(data.size());
        char buf[16 * 1024];
        int rc = Z_OK;
        // Each pass fills at most one 16 KiB buffer. It repeats while the buffer came back full,
        // since more output may be pending, and with Z_FINISH it repeats until zlib reports the
        // stream's end.
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buf);
            z_.avail_out = sizeof buf;
            rc = ::deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("fake server: gzip failed");
            out.append(buf, sizeof buf - z_.avail_out);
        } while (z_.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }

  private:
    // Zero-initialised, so the allocator fields are null and zlib uses its default allocator.
    z_stream z_{};
};

// Installs the leaf certificate, each chain certificate and the key, and checks that the key
// matches. The shared_ptr lets a worker keep its context alive while set_certificate swaps in a
// new one.
std::shared_ptr<SSL_CTX> make_server_context(const TestCertificate& cert) {
    SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
    if (raw == nullptr) fail("SSL_CTX_new");
    std::shared_ptr<SSL_CTX> ctx(raw, SSL_CTX_free);
    if (SSL_CTX_use_certificate(raw, cert.x509()) != 1) fail("use certificate");
    for (const auto& extra : cert.chain()) {
        if (SSL_CTX_add1_chain_cert(raw, extra.get()) != 1) fail("add chain certificate");
    }
    if (SSL_CTX_use_PrivateKey(raw, cert.key().get()) != 1) fail("use private key");
    if (SSL_CTX_check_private_key(raw) != 1) fail("key does not match certificate");
    // sizeof minus one leaves out the literal's terminating null.
    static const unsigned char sid[] = "vorn-fake-server";
    SSL_CTX_set_session_id_context(raw, sid, sizeof sid - 1);
    return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keys and certificates

TestKey TestKey::rsa(int bits) {
    TestKey k;
    EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (key == nullptr) fail("RSA key generation");
    k.key_.reset(key, EVP_PKEY_free);
    return k;
}

TestKey TestKey::ec(const char* curve) {
    TestKey k;
    EVP_PKEY* key = EVP_EC_gen(curve);
    if (key == nullptr) fail("EC key generation");
    k.key_.reset(key, EVP_PKEY_free);
    return k;
}

// With a seed, the same 32 bytes always give the same key. Without one, each call makes a fresh
// key.
TestKey TestKey::ed25519(const std::optional<std::array<std::uint8_t, 32>>& seed) {
    TestKey k;
    EVP_PKEY* key = nullptr;
    if (seed) {
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed->data(), seed->size());
    } else {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    }
    if (key == nullptr) fail("Ed25519 key");
    k.key_.reset(key, EVP_PKEY_free);
    return k;
}

// Generated once on first use and returned by reference to every caller, since RSA generation is
// slow.
const TestKey& TestKey::shared_rsa() {
    static const TestKey key = rsa();
    return key;
}

const TestKey& TestKey::shared_ec() {
    static const TestKey key = ec();
    return key;
}

namespace {

// The nodb setup means values cannot refer to config sections. The issuer is passed so that
// authority key identifiers can be read from it.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr) fail("extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

std::shared_ptr<X509> build_certificate(const TestKey& key, const CertificateOptions& o,
                                        X509* issuer, EVP_PKEY* issuer_key) {
    X509* raw = X509_new();
    if (raw == nullptr) fail("X509_new");
    std::shared_ptr<X509> cert(raw, X509_free);
    // The value 2 means an X.509 v3 certificate, which is the version that carries extensions.
    X509_set_version(raw, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(raw), o.serial);
    // A fixed time string takes precedence. Otherwise X509_gmtime_adj treats the option's count as
    // seconds from now, so a negative count dates the time in the past.
    if (o.fixed_not_before) {
        if (ASN1_TIME_set_string(X509_getm_notBefore(raw), o.fixed_not_before->c_str()) != 1) {
            fail("not-before time " + *o.fixed_not_before);
        }
    } else {
        X509_gmtime_adj(X509_getm_notBefore(raw), static_cast<long>(o.not_before.count()));
    }
    if (o.fixed_not_after) {
        if (ASN1_TIME_set_string(X509_getm_notAfter(raw), o.fixed_not_after->c_str()) != 1) {
            fail("not-after time " + *o.fixed_not_after);
        }
    } else {
        X509_gmtime_adj(X509_getm_notAfter(raw), static_cast<long>(o.not_after.count()));
    }
    X509_set_pubkey(raw, key.get());
    X509_NAME* name = X509_get_subject_name(raw);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Vorn test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(o.common_name.c_str()), -1,
                               -1, 0);
    X509* signer = issuer != nullptr ? issuer : raw;
    X509_set_issuer_name(raw, X509_get_subject_name(signer));

    std::string san;
    for (const auto& d : o.dns_names) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : o.ip_addresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (o.is_ca) {
        add_extension(raw, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(raw, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(raw, signer, NID_basic_constraints, "CA:FALSE");
        add_extension(raw, signer, NID_ext_key_usage, "serverAuth");
    }
    if (!san.empty()) add_extension(raw, signer, NID_subject_alt_name, san);
    add_extension(raw, signer, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) add_extension(raw, signer, NID_authority_key_identifier, "keyid:always");

    EVP_PKEY* signing_key = issuer_key != nullptr ? issuer_key : key.get();
    // Ed25519 hashes inside the signature; it takes no digest.
    const EVP_MD* digest =
        EVP_PKEY_get_id(signing_key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    if (X509_sign(raw, signing_key, digest) == 0) {
        fail("X509_sign");
    }
    return cert;
}

}  // namespace

TestCertificate TestCertificate::self_signed(const TestKey& key, CertificateOptions options) {
    TestCertificate c;
    c.key_ = key;
    c.cert_ = build_certificate(key, options, nullptr, nullptr);
    return c;
}

// The chain holds the issuer first and then the issuer's own chain, nearest first, which is the
// order make_server_context adds them in.
TestCertificate TestCertificate::issued_by(const TestCertificate& issuer, const TestKey& key,
                                           CertificateOptions options) {
    TestCertificate c;
    c.key_ = key;
    c.cert_ = build_certificate(key, options, issuer.x509(), issuer.key().get());
    c.chain_.push_back(issuer.cert_);
    for (const auto& more : issuer.chain_) c.chain_.push_back(more);
    return c;
}

std::vector<std::uint8_t> TestCertificate::der() const {
    unsigned char* buf = nullptr;
    // Given a null *buf, i2d_X509 allocates the output itself and leaves buf at its start, which
    // is why the buffer is freed with OPENSSL_free after copying.
    int n = i2d_X509(cert_.get(), &buf);
    if (n <= 0) fail("i2d_X509");
    std::vector<std::uint8_t> out(buf, buf + n);
    OPENSSL_free(buf);
    return out;
}

std::string TestCertificate::pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert_.get());
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

std::string TestCertificate::key_pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    // The private key is written without a cipher or passphrase.
    PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::string out = bio_text(bio);
    BIO_free(bio);
    return out;
}

// Built once, on the first call, by a static initialiser. current, renewed, expired, wrong_host
// and leaf share one EC key and differ in serial, validity, names or issuer; rsa uses the shared
// RSA key.
const CertificateSet& CertificateSet::get() {
    static const CertificateSet set = [] {
        using std::chrono::hours;
        const TestKey& ec = TestKey::shared_ec();
        CertificateSet s;
        s.current = TestCertificate::self_signed(ec, {});
        CertificateOptions renewed;
        renewed.serial = 2;
        renewed.not_before = -hours(2);
        renewed.not_after = hours(24 * 400);
        s.renewed = TestCertificate::self_signed(ec, renewed);
        CertificateOptions expired;
        expired.serial = 3;
        expired.not_before = -hours(24 * 30);
        expired.not_after = -hours(24);
        s.expired = TestCertificate::self_signed(ec, expired);
        CertificateOptions wrong;
        wrong.serial = 4;
        wrong.common_name = "wrong.example";
        wrong.dns_names = {"wrong.example"};
        wrong.ip_addresses = {};
        s.wrong_host = TestCertificate::self_signed(ec, wrong);
        CertificateOptions rsa;
        rsa.serial = 5;
        s.rsa = TestCertificate::self_signed(TestKey::shared_rsa(), rsa);
        CertificateOptions ca;
        ca.serial = 6;
        ca.common_name = "Vorn test CA";
        ca.dns_names = {};
        ca.ip_addresses = {};
        ca.is_ca = true;
        // The CA gets a fresh key of its own, so the leaf it issues is signed by a key other than
        // the leaf's.
        s.ca = TestCertificate::self_signed(TestKey::ec(), ca);
        CertificateOptions leaf;
        leaf.serial = 7;
        s.leaf = TestCertificate::issued_by(s.ca, ec, leaf);
        return s;
    }();
    return set;
}

// ---------------------------------------------------------------------------------------------
// Requests and replies

std::string RecordedRequest::path() const {
    // Without a '?', find returns npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

// Matches names case-insensitively and returns the first match. Repeated headers are counted by
// header_count.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(),
                      [&](const Header& h) { return ascii_iequals(h.name, name); }));
}

Reply Reply::json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Content-Type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

Reply Reply::empty(int status) {
    Reply r;
    r.status = status;
    return r;
}

Reply Reply::redirect(int status, std::string location) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Location", std::move(location)});
    return r;
}

Reply Reply::silent() {
    Reply r;
    r.action = Action::Silent;
    return r;
}

Reply Reply::close_without_answer() {
    Reply r;
    r.action = Action::Close;
    return r;
}

// The declared length is sent as Content-Length, but no body follows; serve_requests then holds
// the connection open silently.
Reply Reply::headers_then_silent(int status, std::size_t declared_length) {
    Reply r;
    r.status = status;
    r.action = Action::HeadersThenSilent;
    r.content_length = declared_length;
    r.headers.push_back({"Content-Type", "application/json"});
    return r;
}

Reply Reply::raw_bytes(std::string bytes) {
    Reply r;
    r.action = Action::Raw;
    r.raw = std::move(bytes);
    return r;
}

// After the pause, `more` is written, and the connection goes on to read the next request.
Reply Reply::raw_then_serve(std::string bytes, std::string more, std::chrono::milliseconds pause) {
    Reply r;
    r.action = Action::RawThenServe;
    r.raw = std::move(bytes);
    r.more = std::move(more);
    r.delay_more = pause;
    return r;
}

// head is written once, then piece is written again and again. An empty piece writes only head.
Reply Reply::endless(std::string head, std::string piece) {
    Reply r;
    r.action = Action::Endless;
    r.raw = std::move(head);
    r.body = std::move(piece);
    return r;
}

// Rvalue-qualified so that calls chain on a temporary, as in Reply::json(200, body).with_delay(d).
Reply&& Reply::with_header(std::string name, std::string value) && {
    headers.push_back({std::move(name), std::move(value)});
    return std::move(*this);
}

Reply&& Reply::with_delay(std::chrono::milliseconds d) && {
    delay = d;
    return std::move(*this);
}

std::string gzip_encode(std::string_view data) {
    std::string out;
    GzipStream(Z_DEFAULT_STRATEGY).deflate(data, Z_FINISH, out);
    return out;
}

// The output lacks a final block and gzip trailer, so a decompressor keeps producing zeros and
// never sees the end. For example, count 100000 is fed as 65536 bytes and then 34464 bytes.
std::string gzip_zeros_without_end(std::size_t count) {
    // Run-length matches only: a long run of one byte is what that strategy is quickest at.
    GzipStream stream(Z_RLE);
    const std::string zeros(64 * 1024, '\0');
    std::string out;
    for (std::size_t made = 0; made < count; made += zeros.size()) {
        stream.deflate(std::string_view(zeros).substr(0, std::min(zeros.size(), count - made)),
                       Z_NO_FLUSH, out);
    }
    stream.deflate({}, Z_SYNC_FLUSH, out);  // everything out, and no final block
    return out;
}

std::string gzip_repeated(std::string_view head, std::string_view piece, std::size_t count,
                          std::string_view tail) {
    GzipStream stream(Z_DEFAULT_STRATEGY);
    std::string out;
    stream.deflate(head, Z_NO_FLUSH, out);
    // Whole pieces, some 64 KiB of them at a time.
    const std::size_t per_run =
        std::max<std::size_t>(1, (64 * 1024) / std::max<std::size_t>(1, piece.size()));
    std::string run;
    for (std::size_t i = 0; i < std::min(per_run, count); ++i) run += piece;
    for (std::size_t made = 0; made < count; made += per_run) {
        const std::size_t now = std::min(per_run, count - made);
        stream.deflate(std::string_view(run).substr(0, now * piece.size()), Z_NO_FLUSH, out);
    }
    stream.deflate(tail, Z_FINISH, out);
    return out;
}

// ---------------------------------------------------------------------------------------------
// One connection: a socket, maybe TLS over it, and a read buffer.

struct FakeServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;

    ~Connection() {
        if (ssl != nullptr) SSL_free(ssl);
    }

    // Reads more bytes into the buffer; false at end of stream or on error.
    bool fill() {
        // Blocks until at least one byte arrives. A peer close, a reset, or a shutdown from stop
        // all make this return false.
        char chunk[16384];
        long n;
        if (ssl != nullptr) {
            n = SSL_read(ssl, chunk, sizeof chunk);
        } else {
            n = ::recv(fd, chunk, sizeof chunk, 0);
        }
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    // Loops because send and SSL_write may write less than asked. SSL_write takes an int length.
    bool write_all(std::string_view data) {
        std::size_t done = 0;
        while (done < data.size()) {
            long n;
            if (ssl != nullptr) {
                n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
            } else {
                n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            }
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Reads one request; false when the client closed the connection or sent garbage.
    bool read_request(RecordedRequest& req) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            // Buffering more than 1 MiB without a blank line counts as garbage.
            if (buffer.size() > (1u << 20) || !fill()) return false;
        }
        std::string head = buffer.substr(0, end);
        // Bytes after the blank line stay buffered, either as this request's body or as the start
        // of a pipelined next request.
        buffer.erase(0, end + 4);
        std::size_t line_end = head.find("\r\n");
        std::string request_line = head.substr(0, line_end);
        std::size_t s1 = request_line.find(' ');
        // The method ends at the first space and the version starts after the last one, so the
        // target may contain spaces. A line with only one space gives s1 == s2 and is rejected.
        std::size_t s2 = request_line.rfind(' ');
        if (s1 == std::string::npos || s2 == s1) return false;
        req.method = request_line.substr(0, s1);
        req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
        req.version = request_line.substr(s2 + 1);
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            std::size_t colon = line.find(':');
            // Header lines without a colon are dropped. Values are trimmed of blanks, and names
            // are kept as sent.
            if (colon != std::string::npos) {
                req.headers.push_back(
                    {line.substr(0, colon),
                     std::string(trim_blanks(std::string_view(line).substr(colon + 1)))});
            }
            pos = next + 2;
        }
        // Chunked encoding is checked before Content-Length. With neither header, the body stays
        // empty.
        auto te = req.header("transfer-encoding");
        if (te && to_ascii_lower(*te).find("chunked") != std::string::npos)
            return read_chunked(req.body);
        auto cl = req.header("content-length");
        if (cl) {
            std::size_t length = std::stoul(*cl);
            while (buffer.size() < length) {
                if (!fill()) return false;
            }
            req.body = buffer.substr(0, length);
            buffer.erase(0, length);
        }
        return true;
    }

    bool read_line(std::string& line) {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
    }

    bool read_chunked(std::string& body) {
        for (;;) {
            std::string size_line;
            if (!read_line(size_line)) return false;
            // stoul stops at the first non-hex character, so a chunk extension is ignored:
            // "1a;x=y" gives 26.
            std::size_t size = std::stoul(size_line, nullptr, 16);
            if (size == 0) {
                std::string trailer;
                // Trailer lines are read and dropped up to the empty line that ends them.
                do {
                    if (!read_line(trailer)) return false;
                } while (!trailer.empty());
                return true;
            }
            // size + 2 covers the chunk's data and the CRLF after it, which is then dropped.
            while (buffer.size() < size + 2) {
                if (!fill()) return false;
            }
            body += buffer.substr(0, size);
            buffer.erase(0, size + 2);
        }
    }
};

// ---------------------------------------------------------------------------------------------

FakeServer::FakeServer() {
    start(false);
}

FakeServer::FakeServer(const TestCertificate& certificate) {
    ssl_ctx_ = make_server_context(certificate);
    start(true);
}

FakeServer::FakeServer(const TestCertificate& certificate, std::uint16_t port) {
    ssl_ctx_ = make_server_context(certificate);
    start(true, port);
}

FakeServer::~FakeServer() {
    stop();
}

void FakeServer::start(bool tls, std::uint16_t port) {
    ignore_sigpipe();
    tls_ = tls;
    // Paths with no route answer 404 with a small JSON body until fallback replaces this.
    fallback_ = [](const RecordedRequest&) { return Reply::json(404, R"({"error":"not found"})"); };
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake server: socket");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    addr.sin_port = htons(port);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        const int error = errno;
        ::close(listen_fd_);
        throw std::runtime_error("fake server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": " + std::strerror(error));
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, so port_ and the listening socket are set before any connection is served.
    acceptor_ = std::thread([this] { accept_loop(); });
}

void FakeServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A second call, made after the acceptor has been joined, returns at once.
        if (stopping_ && !acceptor_.joinable()) return;
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    if (acceptor_.joinable()) acceptor_.join();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // No new workers can appear: the acceptor has ended.
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        // Workers are joined outside the lock because each one takes the mutex in close_fd as it
        // ends.
        workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
}

void FakeServer::accept_loop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop waits to be noticed.
        int ready = ::poll(&p, 1, 50);
        if (ready <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again under the lock after accept, so no worker is added once stop has taken the
        // worker list.
        if (stopping_) {
            ::close(fd);
            return;
        }
        std::size_t number = ++connections_;
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd, number] { serve(fd, number); });
        changed_.notify_all();
    }
}

void FakeServer::close_fd(int fd) {
    {
        // Erasing and closing under one lock keeps stop from shutting down a descriptor number
        // that the system has already reused.
        std::lock_guard<std::mutex> lock(mutex_);
        open_fds_.erase(fd);
        ::close(fd);
    }
    changed_.notify_all();
}

bool FakeServer::sleep_unless_stopped(std::chrono::milliseconds d) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns true when the whole delay passed, and false as soon as stop begins.
    return !changed_.wait_for(lock, d, [this] { return stopping_; });
}

// raw reads the plain socket even on a TLS server. It is used before any handshake, when there is
// no SSL object.
void FakeServer::hold_silently(Connection& conn, bool raw) const {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{conn.fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready < 0) return;
        if (ready == 0) continue;
        // An error or hangup with no data left to read ends the wait.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) return;
        // Whatever the client sends is read and dropped; its end ends the wait.
        char sink[4096];
        long n = (raw || conn.ssl == nullptr) ? ::recv(conn.fd, sink, sizeof sink, 0)
                                              : SSL_read(conn.ssl, sink, sizeof sink);
        if (n <= 0) return;
    }
}

void FakeServer::serve(int fd, std::size_t number) {
    Connection conn;
    conn.fd = fd;
    ConnectionStart start;
    std::shared_ptr<SSL_CTX> ctx;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken once per connection, so later calls to set_connection_start or set_certificate
        // affect only new connections.
        start = connection_start_;
        ctx = ssl_ctx_;
    }
    bool go_on = true;
    if (start == ConnectionStart::SilentAfterAccept) {
        hold_silently(conn, true);
        go_on = false;
    }
    if (go_on && tls_) {
        conn.ssl = SSL_new(ctx.get());
        SSL_set_fd(conn.ssl, fd);
        if (SSL_accept(conn.ssl) != 1) {
            ERR_clear_error();
            go_on = false;
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            // One entry per successful handshake, in completion order: whether the session was
            // resumed, and the protocol version name.
            handshakes_.push_back(SSL_session_reused(conn.ssl) == 1);
            versions_.push_back(SSL_get_version(conn.ssl));
            changed_.notify_all();
        }
    }
    if (go_on && start == ConnectionStart::SilentAfterHandshake) {
        hold_silently(conn, false);
        go_on = false;
    }
    // close_notify is sent only when serve_requests reports that the connection ended cleanly.
    if (go_on && serve_requests(conn, number) && conn.ssl != nullptr) SSL_shutdown(conn.ssl);
    ERR_clear_error();
    close_fd(fd);
}

Handler FakeServer::handler_for(const std::string& method, const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Routes match the exact method and the path without its query; anything else gets the
    // fallback. A copy is returned so the handler runs without the lock held.
    auto it = routes_.find({method, path});
    return it != routes_.end() ? it->second : fallback_;
}

// Serves requests until the connection ends; true when it ended cleanly (ours to close).
bool FakeServer::serve_requests(Connection& conn, std::size_t number) {
    for (;;) {
        RecordedRequest req;
        if (!conn.read_request(req)) return false;
        req.connection = number;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the handler runs, so a test waiting on requests sees the request
            // even while the reply is delayed or held.
            if (keep_requests_) requests_.push_back(req);
        }
        changed_.notify_all();

        Reply reply = handler_for(req.method, req.path())(req);
        // The delay comes before anything is written. If stop begins during it, the connection
        // closes with no answer.
        if (reply.delay.count() > 0 && !sleep_unless_stopped(reply.delay)) return false;

        switch (reply.action) {
            case Reply::Action::Silent:
                hold_silently(conn, false);
                return false;
            case Reply::Action::Close:
                return false;
            case Reply::Action::Raw:
                // Raw bytes are followed by a close with no further reading.
                conn.write_all(reply.raw);
                return true;
            case Reply::Action::RawThenServe:
                if (!conn.write_all(reply.raw)) return false;
                if (!reply.more.empty()) {
                    if (!sleep_unless_stopped(reply.delay_more)) return false;
                    if (!conn.write_all(reply.more)) return false;
                }
                // The next request is read on the same connection.
                continue;
            case Reply::Action::Endless:
                // Ends when the client closes the connection, or when stop() shuts it down.
                if (!conn.write_all(reply.raw)) return false;
                while (!reply.body.empty() && conn.write_all(reply.body)) {
                }
                return false;
            case Reply::Action::Answer:
            case Reply::Action::HeadersThenSilent:
                break;
        }

        // Compressed before the length is taken, so Content-Length gives the gzip size.
        std::string body = reply.gzip ? gzip_encode(reply.body) : reply.body;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           (reply.reason.empty() ? reason_phrase(reply.status) : reply.reason) +
                           "\r\n";
        bool has_length = false;
        for (const auto& h : reply.headers) {
            head += h.name + ": " + h.value + "\r\n";
            // A Content-Length or Transfer-Encoding header from the handler suppresses the
            // automatic one.
            if (ascii_iequals(h.name, "content-length") ||
                ascii_iequals(h.name, "transfer-encoding")) {
                has_length = true;
            }
        }
        if (reply.gzip) head += "Content-Encoding: gzip\r\n";
        // 1xx, 204 and 304 replies carry no body. They get a Content-Length only when
        // content_length was set explicitly.
        bool bodyless = reply.status == 204 || reply.status == 304 || reply.status < 200;
        std::size_t declared = reply.content_length.value_or(body.size());
        if (!has_length && (!bodyless || reply.content_length)) {
            head += "Content-Length: " + std::to_string(declared) + "\r\n";
        }
        auto conn_header = req.header("connection");
        // A client's "Connection: close" ends the connection after this reply, but the header is
        // echoed only when reply.close is set.
        bool close = reply.close || (conn_header && ascii_iequals(*conn_header, "close"));
        if (reply.close) head += "Connection: close\r\n";
        head += "\r\n";

        if (reply.action == Reply::Action::HeadersThenSilent) {
            conn.write_all(head);
            hold_silently(conn, false);
            return false;
        }
        // For HEAD, the head, including the full body's Content-Length, is sent without the body.
        if (req.method == "HEAD" || bodyless) body.clear();
        if (!conn.write_all(head + body)) return false;
        if (close || declared > body.size()) return true;
    }
}

void FakeServer::route(std::string method, std::string path, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeServer::route(std::string method, std::string path, Reply reply) {
    // Each request gets its own copy of the captured reply.
    route(std::move(method), std::move(path),
          [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeServer::fallback(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(handler);
}

void FakeServer::set_certificate(const TestCertificate& certificate) {
    auto ctx = make_server_context(certificate);
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored limit is applied to the new context, so a version cap set earlier survives a
    // certificate swap.
    SSL_CTX_set_max_proto_version(ctx.get(), tls_max_version_);
    ssl_ctx_ = std::move(ctx);
}

void FakeServer::set_keep_requests(bool keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_requests_ = keep;
}

void FakeServer::set_tls_max_version(int version) {
    std::lock_guard<std::mutex> lock(mutex_);
    tls_max_version_ = version;
    // Also stored, so that set_certificate applies it to any context installed later.
    if (ssl_ctx_) SSL_CTX_set_max_proto_version(ssl_ctx_.get(), version);
}

void FakeServer::set_connection_start(ConnectionStart start) {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_start_ = start;
}

std::string FakeServer::url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t FakeServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

std::size_t FakeServer::connection_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

std::size_t FakeServer::handshake_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_.size();
}

std::vector<bool> FakeServer::handshakes_resumed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handshakes_;
}

std::vector<std::string> FakeServer::handshake_versions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return versions_;
}

bool FakeServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts only requests kept while keep_requests was on. Returns false if n is not reached
    // before the timeout.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool FakeServer::wait_for_open_connections(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits until at most n sockets are open, for example to see that the client has closed its
    // connections.
    return changed_.wait_for(lock, timeout, [&] { return open_fds_.size() <= n; });
}

void FakeServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The connection and handshake records are left as they are.
    requests_.clear();
}

}  // namespace vorn::test
