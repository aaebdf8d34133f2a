#include "http_agent.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "vorn/client/unique_handle.hpp"
#include "vorn/client/url.hpp"

#ifndef VORN_CLIENT_VERSION
#define VORN_CLIENT_VERSION "0"
#endif

namespace vorn::client {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using CurlEasy = UniqueHandle<CURL, curl_easy_cleanup>;
using CurlShare = UniqueHandle<CURLSH, curl_share_cleanup>;
using CurlUrl = UniqueHandle<CURLU, curl_url_cleanup>;
using CurlList = UniqueHandle<curl_slist, curl_slist_free_all>;
using CurlText = UniqueHandle<char, curl_free>;

// Idle handles kept by all agents of the process together, unless a test sets another bound.
constexpr std::size_t kMaxIdleHandles = 100;

// At most this many redirects are followed in one chain.
constexpr int kMaxFollowedRedirects = 4;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// True when every byte of `value` may stand in a header value: horizontal tab and the
// printable ASCII characters from space to "~".
bool valid_header_value(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

std::string describe_duration(milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string describe_size(std::size_t bytes) {
    constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string body_limit_text(const AgentLimits& limits) {
    return "the reply's body is larger than the limit of " + describe_size(limits.max_body);
}

constexpr std::string_view kHeadCutText =
    "the server closed the connection before the reply's header ended";

// "{url}: {kind}[: {detail}][: {cause}]", the URL left out when there is none yet.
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

TransportError transport_error(const std::string& url, TransportKind kind,
                               std::string_view detail = {}, std::string_view cause = {}) {
    std::string text;
    if (!url.empty()) text = without_user_part(url) + ": ";
    text += transport_kind_text(kind);
    if (!detail.empty()) text.append(": ").append(detail);
    if (!cause.empty()) text.append(": ").append(cause);
    return TransportError{kind, std::move(text)};
}

// ---------------------------------------------------------------------------------------------
// URLs
//
// A request's URL is read by libcurl's own parser, not by parse_url. libcurl is what connects
// and sends, so the scheme check and the pool key must speak of the URL exactly as libcurl
// reads it: a URL read two ways could pass one check and reach another server. This reading
// also resolves a Location reference against the current URL, percent-encodes what needs it
// and takes user information (kept out of error texts); parse_url, a strict reader of
// absolute addresses, refuses or leaves alone each of those.

struct RequestUrl {
    std::string text;  // as the request will use it
    ParsedUrl parts;   // as libcurl reads them: the host's case kept, the port always set

    // scheme://host:port, the key of a pooled connection
    std::string origin() const { return parts.origin(); }
};

// One part of a parsed URL; empty when it has none.
std::string url_part(const CurlUrl& url, CURLUPart which, unsigned int flags = 0) {
    char* out = nullptr;
    const CURLUcode rc = curl_url_get(url.get(), which, &out, flags);
    CurlText owned(out);
    if (rc != CURLUE_OK || out == nullptr) return {};
    return std::string(out);
}

// Spaces and bytes outside ASCII are percent-encoded; "%" sequences and dot segments stay as
// they are; any scheme parses, so that ours can be checked with our own words.
constexpr unsigned int kUrlFlags =
    CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE | CURLU_URLENCODE;

// What a URL parser does to its input before parsing: leading and trailing C0 controls and
// blanks go, and so do tabs and line breaks anywhere. A blank inside the text stays (and is
// percent-encoded).
std::string url_input(std::string_view text) {
    auto is_c0_or_blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_blank(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

// Parses `text` as an absolute URL, or (with `base`) as a reference resolved against `base`.
// `error_url` prefixes the error texts (empty for the first URL, which did not parse).
Result<RequestUrl, TransportError> read_request_url(std::string_view text, const std::string* base,
                                                    const std::string& error_url) {
    CurlUrl url(curl_url());
    std::string input = url_input(text);
    // libcurl reads the URL as a C string: a NUL byte would silently cut it short.
    if (input.find('\0') != std::string::npos) {
        return err(transport_error(error_url, TransportKind::BadUrl, "the URL holds a NUL byte"));
    }
    if (base != nullptr && (input.empty() || input.front() == '#')) {
        // A reference with nothing but a fragment, or nothing at all, is the current URL
        // itself (curl would take the directory of the current path instead).
        input = base->substr(0, base->find('#'));
    }
    if (base != nullptr &&
        curl_url_set(url.get(), CURLUPART_URL, base->c_str(), kUrlFlags) != CURLUE_OK) {
        return err(
            transport_error(error_url, TransportKind::BadUrl, "the current URL does not parse"));
    }
    CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, input.c_str(), kUrlFlags);
    if (rc != CURLUE_OK) {
        return err(transport_error(error_url, TransportKind::BadUrl, curl_url_strerror(rc)));
    }
    RequestUrl parsed;
    parsed.text = url_part(url, CURLUPART_URL);
    ParsedUrl& parts = parsed.parts;
    parts.scheme = url_part(url, CURLUPART_SCHEME);
    if (parts.scheme != "http" && parts.scheme != "https") {
        std::string shown = base != nullptr ? error_url : parsed.text;
        return err(transport_error(shown, TransportKind::UnknownScheme,
                                   "the scheme " + parts.scheme + " is neither http nor https"));
    }
    parts.host = url_part(url, CURLUPART_HOST);
    const std::string port = url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::uint16_t number = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec == std::errc() && end == port.data() + port.size()) parts.port = number;
    parts.path = url_part(url, CURLUPART_PATH);
    return parsed;
}

// ---------------------------------------------------------------------------------------------
// Redirect rules

bool redirect_status(long status) {
    return status >= 300 && status <= 398;
}

bool follows(long status, std::string_view method) {
    if (status == 301 || status == 302 || status == 303) return true;
    if (status == 307 || status == 308) {
        return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
    }
    return false;
}

std::string method_after(long status, const std::string& method) {
    if (status == 307 || status == 308) return method;
    return (method == "GET" || method == "HEAD") ? method : "GET";
}

// ---------------------------------------------------------------------------------------------
// One request on the wire: the state the callbacks share during curl_easy_perform.

struct Hop {
    // Given
    CURL* curl = nullptr;
    const AgentLimits* limits = nullptr;
    std::optional<Clock::time_point> deadline;  // of the whole request, when it has one
    std::string method;
    int followed = 0;
    bool read_body = true;
    bool read_error_body = true;
    const std::string* upload = nullptr;
    std::size_t upload_offset = 0;

    // Learned
    bool status_seen = false;
    long status = 0;
    std::vector<HttpHeader> headers;
    bool headers_done = false;
    bool stopped_after_headers = false;
    bool request_started = false;  // connected (or reused) and about to send
    int attempts = 0;              // curl sends once more after a reused connection failed
    bool resend_refused = false;
    std::string body;               // the body's first piece, sized from Content-Length
    std::vector<std::string> more;  // the rest of a body that outgrew it, in pieces
    bool body_sized = false;
    std::size_t received = 0;  // body bytes after decoding, counted against the limit
    bool too_large = false;    // the body went past the limit (or said it would)
    Clock::time_point last_received = Clock::now();
    curl_off_t last_downloaded = 0;
    bool idle_expired = false;
    bool out_of_memory = false;  // an answer too large to hold
    // Our own TCP connect
    int connect_errno = 0;
    bool connect_timed_out = false;
    bool deadline_reached = false;  // the connect ended at the whole request's limit

    const HttpHeader* find(std::string_view name) const {
        for (const auto& h : headers) {
            if (iequals(h.name, name)) return &h;
        }
        return nullptr;
    }

    bool wants_body() const {
        if (status >= 400) return read_error_body;
        if (redirect_status(status)) {
            if (followed >= kMaxFollowedRedirects) return false;  // the chain fails here
            if (find("location") != nullptr && follows(status, method)) return false;
        }
        return read_body;
    }

    // Whether the request may go out once more on a new connection after a reused one failed
    // before the answer. A POST, a PATCH or a request with a body may only when its head was
    // never written: the server may already have carried it out.
    bool may_send_again() const {
        if (upload == nullptr && method != "POST" && method != "PATCH") return true;
        long sent = 0;
        if (curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) return false;
        return sent == 0;
    }

    bool body_known_empty() const {
        if (method == "HEAD" || status == 204 || status == 304) return true;
        const HttpHeader* length = find("content-length");
        return length != nullptr && length->value == "0";
    }

    // The Content-Length of the answer, when it has one that reads as a number.
    std::optional<std::uint64_t> declared_length() const {
        const HttpHeader* length = find("content-length");
        if (length == nullptr) return std::nullopt;
        std::uint64_t n = 0;
        const char* first = length->value.data();
        const char* last = first + length->value.size();
        auto [end, ec] = std::from_chars(first, last, n);
        if (ec != std::errc() || end != last) return std::nullopt;
        return n;
    }

    // A body sent as it is (not gzip-encoded) that says it is larger than the limit fails
    // before any of it is read.
    bool declared_too_large() const {
        if (find("content-encoding") != nullptr) return false;
        auto n = declared_length();
        return n && *n > limits->max_body;
    }
};

size_t take_header_line(Hop* hop, char* data, size_t length) {
    hop->last_received = Clock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.substr(0, 5) == "HTTP/") {
        // A new header block: an interim 1xx answer may come before the final one.
        hop->status_seen = true;
        hop->headers.clear();
        hop->status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            long code = 0;
            for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
                if (line[i] < '0' || line[i] > '9') break;
                code = code * 10 + (line[i] - '0');
            }
            hop->status = code;
        }
        return length;
    }
    if (line.empty()) {
        if (hop->status >= 100 && hop->status < 200) return length;  // interim; wait on
        hop->headers_done = true;
        if (hop->wants_body() && !hop->body_known_empty() && hop->declared_too_large()) {
            hop->too_large = true;
            return 0;
        }
        if (!hop->wants_body() && !hop->body_known_empty()) {
            // Status and headers are all we need: end the transfer here rather than wait for
            // a body (the connection is then closed, not pooled).
            hop->stopped_after_headers = true;
            return 0;
        }
        return length;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !hop->headers.empty()) {
        hop->headers.back().value.append(" ").append(trim(line));  // an obsolete folded line
        return length;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        hop->headers.push_back({std::string(line.substr(0, colon)), trim(line.substr(colon + 1))});
    }
    return length;
}

// No exception may leave a callback: it would unwind through curl's C frames. An allocation
// that fails ends the transfer instead.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    try {
        return take_header_line(hop, data, size * count);
    } catch (...) {
        hop->out_of_memory = true;
        return 0;
    }
}

// Room the JSON reader wants after a body's last byte.
constexpr std::size_t kBodyPadding = 64;
// A body grows in one piece up to this size by doubling; past it, in pieces of their own that
// are joined once at the end, so that growing never copies the whole body again and again.
constexpr std::size_t kWholePieceLimit = std::size_t{1} << 20;
// At most this much is reserved from a Content-Length before anything has arrived (reserved
// pages that are never written cost address space only).
constexpr std::size_t kMaxReserve = std::size_t{4} << 30;

void reserve_from_length(Hop* hop) {
    hop->body_sized = true;
    auto n = hop->declared_length();
    if (!n) return;
    const std::uint64_t most = std::min<std::uint64_t>(kMaxReserve, hop->limits->max_body);
    try {
        hop->body.reserve(static_cast<std::size_t>(std::min(*n, most)) + kBodyPadding);
    } catch (...) {
        // The body grows as it comes instead.
    }
}

// False, and nothing kept, when the piece would take the body past the limit.
bool append_body(Hop* hop, const char* data, std::size_t n) {
    const std::size_t limit = hop->limits->max_body;
    if (n > limit - hop->received) {
        hop->too_large = true;
        return false;
    }
    hop->received += n;
    if (!hop->body_sized) reserve_from_length(hop);
    std::string& first = hop->body;
    if (hop->more.empty() &&
        (first.capacity() - first.size() >= n || first.size() + n <= kWholePieceLimit)) {
        first.append(data, n);
        return true;
    }
    if (hop->more.empty() || hop->more.back().capacity() - hop->more.back().size() < n) {
        // `received` already counts this piece: what is held plus it never passes the limit.
        const std::size_t held = hop->received - n;
        hop->more.emplace_back();
        hop->more.back().reserve(std::max(n, std::min(held / 2, limit - held)));
    }
    hop->more.back().append(data, n);
    return true;
}

// The whole body in one string with room after its end, joined from its pieces if it has any.
std::string take_body(Hop& hop) {
    if (hop.more.empty()) return std::move(hop.body);
    std::size_t total = hop.body.size();
    for (const auto& piece : hop.more) total += piece.size();
    std::string whole;
    whole.reserve(total + kBodyPadding);
    whole.append(hop.body);
    std::string().swap(hop.body);
    for (auto& piece : hop.more) {
        whole.append(piece);
        std::string().swap(piece);
    }
    hop.more.clear();
    return whole;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    hop->last_received = Clock::now();
    try {
        if (!append_body(hop, data, size * count)) return 0;
    } catch (...) {
        hop->out_of_memory = true;
        return 0;
    }
    return size * count;
}

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    if (hop->upload == nullptr) return 0;
    size_t room = size * count;
    size_t left = hop->upload->size() - hop->upload_offset;
    size_t n = std::min(room, left);
    std::memcpy(buffer, hop->upload->data() + hop->upload_offset, n);
    hop->upload_offset += n;
    return n;
}

// A request whose body has started to go out is never sent a second time.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto* hop = static_cast<Hop*>(user);
    if (origin == SEEK_SET && offset == 0 && hop->upload_offset == 0) return CURL_SEEKFUNC_OK;
    hop->resend_refused = true;
    return CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    auto now = Clock::now();
    if (downloaded != hop->last_downloaded) {
        hop->last_downloaded = downloaded;
        hop->last_received = now;
    }
    if (now - hop->last_received >= hop->limits->idle) {
        hop->idle_expired = true;
        return 1;
    }
    return 0;
}

// Called before each attempt to send the request (curl's own resend included).
int on_prerequest(void* user, char*, char*, int, int) {
    auto* hop = static_cast<Hop*>(user);
    if (++hop->attempts > 1 && !hop->may_send_again()) {
        hop->resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    hop->request_started = true;
    hop->last_received = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// Connects the socket ourselves, so that the connect limit covers the TCP connection alone
// (curl's own limit would take in the TLS handshake as well). A limit on the whole request
// bounds the connect too: curl cannot interrupt this callback.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(user);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      address->protocol);
    if (fd < 0) {
        hop->connect_errno = errno;
        return CURL_SOCKET_BAD;
    }
    if (purpose != CURLSOCKTYPE_IPCXN) return fd;
    int error = 0;
    if (::connect(fd, &address->addr, address->addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            auto deadline = Clock::now() + hop->limits->connect;
            bool whole_limit = false;
            if (hop->deadline && *hop->deadline < deadline) {
                deadline = *hop->deadline;
                whole_limit = true;
            }
            error = 0;
            for (;;) {
                auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    hop->connect_timed_out = true;
                    hop->deadline_reached = whole_limit;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                int ready =
                    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
                if (ready < 0 && errno == EINTR) continue;
                if (ready < 0) {
                    error = errno;
                    break;
                }
                if (ready == 0) continue;
                socklen_t len = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
                break;
            }
        }
    }
    if (error != 0 || hop->connect_timed_out) {
        hop->connect_errno = error;
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    hop->connect_errno = 0;
    hop->connect_timed_out = false;
    hop->deadline_reached = false;
    hop->last_received = Clock::now();
    return fd;
}

int on_socket_options(void*, curl_socket_t, curlsocktype purpose) {
    return purpose == CURLSOCKTYPE_IPCXN ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    const auto* verifier = static_cast<const Verifier*>(user);
    return configure_tls_context(static_cast<ssl_ctx_st*>(ssl_ctx), *verifier)
               ? CURLE_OK
               : CURLE_SSL_CONNECT_ERROR;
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

std::string idle_text(const AgentLimits& limits) {
    return "timed out: nothing received for " + describe_duration(limits.idle);
}

// ---------------------------------------------------------------------------------------------

// The TLS sessions an agent's handles share, so that a new connection of the agent resumes the
// session of an earlier one. Outlives every handle of the agent.
struct Sessions {
    std::mutex mutex;
    // None when curl could not make one. After the mutex: its clean-up still takes the lock.
    CurlShare share;

    Sessions() : share(curl_share_init()) {
        CURLSH* s = share.get();
        if (s == nullptr) return;
        curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(s, CURLSHOPT_USERDATA, this);
        if (curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            share.reset();
        }
    }
    Sessions(const Sessions&) = delete;
    Sessions& operator=(const Sessions&) = delete;

    static void lock(CURL*, curl_lock_data, curl_lock_access, void* user) {
        static_cast<Sessions*>(user)->mutex.lock();
    }
    static void unlock(CURL*, curl_lock_data, void* user) {
        static_cast<Sessions*>(user)->mutex.unlock();
    }
};

}  // namespace

struct HttpAgent::Core {
    std::uint64_t id = 0;  // names the agent's handles in the idle pool
    Verifier verifier;
    AgentLimits limits;
    std::unique_ptr<Sessions> sessions;  // a pinned agent's TLS sessions
};

// A pooled easy handle. Its transfer and TLS options are set once, when it is made; each
// request sets only what differs between requests. The callbacks keep pointing at its `hop`.
struct HttpAgent::Handle {
    // First, so that it goes last: curl's clean-up may still use the sessions and the verifier.
    std::shared_ptr<const Core> core;
    Hop hop;
    char error_buffer[CURL_ERROR_SIZE] = "";
    // Last, so that it is cleaned up first, while the buffer and the hop it points at remain.
    CurlEasy curl;
    Handle(std::shared_ptr<const Core> c, CurlEasy e) : core(std::move(c)), curl(std::move(e)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

namespace {

using HandlePtr = std::unique_ptr<HttpAgent::Handle>;

// The idle handles of every agent in the process, each with its live connection: at most one
// per agent and origin, at most `capacity` in all (the one idle longest goes first), and each
// closed by the pool's own thread once its agent's keep-alive time has passed. A handle is only
// ever taken back by the agent that gave it. Handles are closed outside the lock.
class IdlePool {
  public:
    static IdlePool& get() {
        // Never destroyed: its thread may still wait on it while the process ends.
        static IdlePool* pool = new IdlePool;
        return *pool;
    }

    // The agent's idle handle to `origin`, unless its time has passed (it is closed then).
    HandlePtr take(std::uint64_t agent, const std::string& origin) {
        HandlePtr handle;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
                return e.agent == agent && e.origin == origin;
            });
            if (it == entries_.end()) return nullptr;
            handle = std::move(it->handle);
            const bool expired = it->expires <= Clock::now();
            entries_.erase(it);
            if (!expired) return handle;
        }
        return nullptr;  // `handle` closes here, outside the lock
    }

    void put(std::uint64_t agent, const std::string& origin, milliseconds keep_alive,
             HandlePtr handle) {
        std::vector<HandlePtr> closing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const bool duplicate = std::any_of(entries_.begin(), entries_.end(), [&](auto& e) {
                return e.agent == agent && e.origin == origin;
            });
            if (duplicate || capacity_ == 0) {
                closing.push_back(std::move(handle));
            } else {
                entries_.push_back({agent, origin, Clock::now() + keep_alive, std::move(handle)});
                trim(closing);
                start_reaper();
                changed_.notify_one();
            }
        }
    }

    void drop(std::uint64_t agent) {
        std::vector<HandlePtr> closing;
        std::lock_guard<std::mutex> lock(mutex_);
        remove_if([&](const Entry& e) { return e.agent == agent; }, closing);
        // `closing` is declared first: its handles close after the lock is released.
    }

    void close_all() {
        std::vector<HandlePtr> closing;
        std::lock_guard<std::mutex> lock(mutex_);
        remove_if([](const Entry&) { return true; }, closing);
    }

    std::size_t count(std::optional<std::uint64_t> agent) const {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!agent) return entries_.size();
        return static_cast<std::size_t>(std::count_if(
            entries_.begin(), entries_.end(), [&](const Entry& e) { return e.agent == *agent; }));
    }

    std::size_t set_capacity(std::size_t capacity) {
        std::vector<HandlePtr> closing;
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t before = capacity_;
        capacity_ = capacity;
        trim(closing);
        return before;
    }

  private:
    struct Entry {
        std::uint64_t agent;
        std::string origin;
        Clock::time_point expires;
        HandlePtr handle;
    };

    IdlePool() {
        // A child made by fork() has no reaper thread, and the lock may have been held by one
        // at the moment of the fork: the child starts its own, on a fresh condition.
        ::pthread_atfork([] { get().mutex_.lock(); }, [] { get().mutex_.unlock(); },
                         [] {
                             IdlePool& pool = get();
                             pool.reaper_running_ = false;
                             // Made anew in place: the old one may count waiters that are
                             // not in the child, and destroying it could wait on them.
                             new (&pool.changed_) std::condition_variable;
                             pool.mutex_.unlock();
                         });
    }

    template <class Pred>
    void remove_if(Pred pred, std::vector<HandlePtr>& closing) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (pred(*it)) {
                closing.push_back(std::move(it->handle));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Past the capacity, the handles idle longest (the first ones) go.
    void trim(std::vector<HandlePtr>& closing) {
        while (entries_.size() > capacity_) {
            closing.push_back(std::move(entries_.front().handle));
            entries_.erase(entries_.begin());
        }
    }

    void start_reaper() {
        if (reaper_running_) return;
        std::thread([this] { reap(); }).detach();
        reaper_running_ = true;
    }

    // Closes each handle whose time has passed; sleeps until the next one's.
    void reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            std::vector<HandlePtr> closing;
            const auto now = Clock::now();
            remove_if([&](const Entry& e) { return e.expires <= now; }, closing);
            if (!closing.empty()) {
                lock.unlock();
                closing.clear();
                lock.lock();
                continue;
            }
            if (entries_.empty()) {
                changed_.wait(lock);
            } else {
                auto next =
                    std::min_element(entries_.begin(), entries_.end(),
                                     [](auto& a, auto& b) { return a.expires < b.expires; });
                changed_.wait_until(lock, next->expires);
            }
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;  // idle longest first
    std::size_t capacity_ = kMaxIdleHandles;
    bool reaper_running_ = false;
};

// What every request of every agent shares.
void set_transfer_options(HttpAgent::Handle& handle, const AgentLimits& limits) {
    CURL* h = handle.curl.get();
    Hop* hop = &handle.hop;
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, handle.error_buffer);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_USERAGENT, HttpAgent::user_agent().c_str());
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // A safety net only: the connect limit and the idle watch below are the real bounds.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>((limits.connect + limits.idle).count() + 60000));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_socket_options);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prerequest);
    // A body goes out through the read callback (see set_method_and_body).
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
    // Every one of those callbacks works on the handle's hop.
    for (CURLoption data :
         {CURLOPT_OPENSOCKETDATA, CURLOPT_SOCKOPTDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
          CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA, CURLOPT_READDATA, CURLOPT_SEEKDATA}) {
        curl_easy_setopt(h, data, hop);
    }
}

void set_tls_options(CURL* h, const Verifier& verifier) {
    // TLS 1.2 at least, 1.3 at most (the highest version goes in the upper half, as
    // CURL_SSLVERSION_MAX_TLSv1_3 spells it).
    constexpr long kTlsVersions =
        long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<Verifier*>(&verifier));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    if (std::holds_alternative<SystemRoots>(verifier)) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        return;
    }
    // Our verifier decides alone; OpenSSL ignores its verdict unless peer checking is on.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    // A resumed session skips the certificate check: a probe must see the certificate every
    // time, so it keeps no session at all. A pinned agent's sessions come only from handshakes
    // that passed the pin (see configure_tls_context); its handles share them.
    if (std::holds_alternative<Capture>(verifier)) {
        curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    }
}

void set_method_and_body(CURL* h, const std::string& method, const std::string* body) {
    const bool with_body = body != nullptr;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
    if (method == "GET" && !with_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    } else if (method == "HEAD" && !with_body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (with_body || method == "POST") {
        // Sent with its length (0 for a POST without a body), through the read callback so
        // that a resend can be refused once the body has started to go out.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(with_body ? body->size() : 0));
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method != "POST" ? method.c_str() : nullptr);
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
}

// Adds a line to a header list; false, and the list as it was, when there is no memory for it.
bool append_header(CurlList& list, const std::string& line) {
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr) return false;
    (void)list.release();  // `longer` is the same list, one line longer
    list.reset(longer);
    return true;
}

// The header lines of one hop; none at all when one of them could not be added.
CurlList request_headers(const HttpRequest& request, bool first_hop) {
    std::vector<std::string> lines = {"Accept: */*", "Expect:"};
    bool has_content_type = false;
    if (first_hop) {
        for (const auto& hd : request.headers) {
            if (iequals(hd.name, "content-type")) has_content_type = true;
            lines.push_back(hd.name + ": " + hd.value);
        }
    }
    if (!has_content_type) lines.emplace_back("Content-Type:");
    CurlList headers;
    for (const auto& line : lines) {
        if (!append_header(headers, line)) return CurlList();
    }
    return headers;
}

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

// The process (EMFILE) or the system (ENFILE) has no file descriptor left for the connection.
int descriptors_exhausted(const Failure& f) {
    for (long e : {static_cast<long>(f.connect_errno), f.os_errno}) {
        if (e == EMFILE || e == ENFILE) return static_cast<int>(e);
    }
    return 0;
}

// The transport error of a transfer that ended without an answer. A pure function of what the
// transfer left behind.
TransportError classify_failure(const Failure& f, const std::string& first_url,
                                const AgentLimits& limits,
                                const std::optional<milliseconds>& total_limit) {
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

}  // namespace

std::string_view transport_kind_text(TransportKind kind) {
    static constexpr std::string_view kTexts[] = {
        "Bad URL",    "Unknown Scheme", "Dns Failed",    "Connection Failed", "Too Many Redirects",
        "Bad Status", "Bad Header",     "Network Error",
    };
    const auto index = static_cast<std::size_t>(kind);
    return index < std::size(kTexts) ? kTexts[index] : "Network Error";
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

namespace {

std::shared_ptr<const HttpAgent::Core> make_core(Verifier verifier, const AgentLimits& limits) {
    static std::atomic<std::uint64_t> next_id{1};
    auto core = std::make_shared<HttpAgent::Core>();
    core->id = next_id++;
    core->verifier = std::move(verifier);
    core->limits = limits;
    if (std::holds_alternative<Pinned>(core->verifier)) {
        core->sessions = std::make_unique<Sessions>();
    }
    return core;
}

}  // namespace

HttpAgent::HttpAgent(Verifier verifier, AgentLimits limits)
    : core_((global_init(), make_core(std::move(verifier), limits))) {}

HttpAgent::~HttpAgent() {
    // Dropping the agent closes its idle connections.
    IdlePool::get().drop(core_->id);
}

std::shared_ptr<HttpAgent> HttpAgent::plain(AgentLimits limits) {
    return std::make_shared<HttpAgent>(SystemRoots{}, limits);
}

const Verifier& HttpAgent::verifier() const {
    return core_->verifier;
}

const AgentLimits& HttpAgent::limits() const {
    return core_->limits;
}

const std::string& HttpAgent::user_agent() {
    static const std::string text = [] {
        global_init();
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return std::string("vorn-admin/") + VORN_CLIENT_VERSION + " libcurl/" + info->version;
    }();
    return text;
}

std::size_t HttpAgent::idle_handles() const {
    return IdlePool::get().count(core_->id);
}

std::size_t HttpAgent::idle_handles_in_process() {
    return IdlePool::get().count(std::nullopt);
}

std::size_t HttpAgent::set_idle_capacity(std::size_t capacity) {
    return IdlePool::get().set_capacity(capacity);
}

// The agent's idle handle to `origin`, or a new one.
std::unique_ptr<HttpAgent::Handle> HttpAgent::borrow(const std::string& origin) {
    if (auto idle = IdlePool::get().take(core_->id, origin)) return idle;
    CurlEasy curl(curl_easy_init());
    if (!curl) return nullptr;
    auto handle = std::make_unique<Handle>(core_, std::move(curl));
    CURL* h = handle->curl.get();
    set_transfer_options(*handle, core_->limits);
    set_tls_options(h, core_->verifier);
    if (core_->sessions && core_->sessions->share) {
        curl_easy_setopt(h, CURLOPT_SHARE, core_->sessions->share.get());
    }
    return handle;
}

// A handle whose connection is still open goes to the idle pool; one without a connection is
// closed (a new one costs little, and an idle one still holds descriptors of its own).
void HttpAgent::give_back(std::unique_ptr<Handle> handle, const std::string& origin) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle->curl.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
        socket == CURL_SOCKET_BAD) {
        return;
    }
    // The request's header list is freed once the request is done.
    curl_easy_setopt(handle->curl.get(), CURLOPT_HTTPHEADER, nullptr);
    handle->hop.upload = nullptr;
    IdlePool::get().put(core_->id, origin, core_->limits.keep_alive, std::move(handle));
}

Result<HttpResponse, TransportError> HttpAgent::send(const HttpRequest& request) {
    // Header values first: nothing is sent when one of them cannot be.
    for (const auto& h : request.headers) {
        if (!valid_header_value(h.value)) {
            return err(transport_error("", TransportKind::BadHeader,
                                       "invalid value for header " + h.name));
        }
    }
    auto first = read_request_url(request.url, nullptr, "");
    if (!first) return err(std::move(first).error());
    const std::string first_url = first->text;

    std::optional<Clock::time_point> deadline;
    if (request.total_limit) deadline = Clock::now() + *request.total_limit;

    RequestUrl current = std::move(first).value();
    std::string method = request.method;
    const std::string* body = request.body ? &*request.body : nullptr;
    bool first_hop = true;

    for (int followed = 0;; ++followed) {
        // Freed once the request is done (the handle forgets it when it goes back).
        CurlList headers = request_headers(request, first_hop);
        const std::string origin = current.origin();
        auto handle = borrow(origin);
        if (!handle || !headers) {
            return err(transport_error(first_url, TransportKind::NetworkError, "out of memory"));
        }
        CURL* h = handle->curl.get();

        Hop& hop = handle->hop;
        hop = Hop{};
        hop.curl = h;
        hop.limits = &core_->limits;
        hop.deadline = deadline;
        hop.method = method;
        hop.followed = followed;
        hop.read_body = request.read_body;
        hop.read_error_body = request.read_error_body;
        hop.upload = body;
        handle->error_buffer[0] = '\0';

        curl_easy_setopt(h, CURLOPT_URL, current.text.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        long timeout = 0;
        if (deadline) {
            auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
            timeout = std::max<long>(1, static_cast<long>(left.count()));
        }
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
        set_method_and_body(h, method, body);

        CURLcode rc = curl_easy_perform(h);
        Failure failure;
        failure.rc = rc;
        curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
        curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &failure.os_errno);
        failure.detail =
            handle->error_buffer[0] != '\0' ? handle->error_buffer : curl_easy_strerror(rc);
        if (hop.out_of_memory) failure.detail = "out of memory while reading the response";
        const bool own_stop = rc == CURLE_WRITE_ERROR && hop.stopped_after_headers;
        // curl takes a connection closed in the middle of the head for the end of an answer;
        // an answer is only one whose head ended.
        const bool head_cut = rc == CURLE_OK && !hop.headers_done;
        const bool answered = (rc == CURLE_OK && !head_cut) || own_stop;
        const bool too_large = hop.too_large;

        // What the answer (or its absence) needs from the hop, before the handle goes back.
        HttpResponse response;
        response.status = static_cast<std::uint16_t>(hop.status);
        response.url = current.text;
        response.headers = std::move(hop.headers);
        std::string answer_body = answered ? take_body(hop) : std::string();
        // A body past the limit fails the request, unless it is the body of an error status,
        // whose message it then cannot give.
        const bool body_failed = !answered && !hop.resend_refused && hop.headers_done &&
                                 hop.status >= 200 && (!too_large || hop.status >= 400);
        if (body_failed) {
            bool timed_out = hop.idle_expired || rc == CURLE_OPERATION_TIMEDOUT;
            std::string text = too_large          ? body_limit_text(core_->limits)
                               : hop.idle_expired ? idle_text(core_->limits)
                                                  : failure.detail;
            response.body_failure = BodyFailure{std::move(text), timed_out};
        }
        failure.https = current.parts.scheme == "https";
        failure.pinned = std::holds_alternative<Pinned>(core_->verifier);
        failure.resend_refused = hop.resend_refused;
        failure.idle_expired = hop.idle_expired;
        failure.request_started = hop.request_started;
        failure.status_seen = hop.status_seen;
        failure.connect_timed_out = hop.connect_timed_out;
        failure.deadline_reached = hop.deadline_reached;
        failure.connect_errno = hop.connect_errno;
        const long status = hop.status;
        hop = Hop{};  // nothing of this request stays with the idle handle
        give_back(std::move(handle), origin);

        if (!answered) {
            // The answer came; its body did not.
            if (body_failed) return response;
            if (too_large) {
                return err(transport_error(first_url, TransportKind::NetworkError,
                                           body_limit_text(core_->limits)));
            }
            if (head_cut) {
                return err(transport_error(first_url, TransportKind::NetworkError, kHeadCutText));
            }
            if (descriptors_exhausted(failure)) {
                // Idle connections hold descriptors too: they go, so that the next request can
                // have one once the process has any to spare.
                IdlePool::get().close_all();
            }
            return err(classify_failure(failure, first_url, core_->limits, request.total_limit));
        }

        // An answer.
        if (redirect_status(status)) {
            if (followed >= kMaxFollowedRedirects) {
                return err(transport_error(
                    first_url, TransportKind::TooManyRedirects,
                    "reached max redirects (" + std::to_string(kMaxFollowedRedirects + 1) + ")"));
            }
            const HttpHeader* location = nullptr;
            for (const auto& hd : response.headers) {
                if (iequals(hd.name, "location")) {
                    location = &hd;
                    break;
                }
            }
            if (location != nullptr && follows(status, method)) {
                auto next = read_request_url(location->value, &current.text, first_url);
                if (!next) return err(std::move(next).error());
                current = std::move(next).value();
                method = method_after(status, method);
                body = nullptr;  // and no Authorization and no Content-Type
                first_hop = false;
                continue;
            }
        }
        response.body = std::move(answer_body);
        return response;
    }
}

}  // namespace vorn::client
