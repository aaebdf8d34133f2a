#include "http/transfer.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "http/curl_holders.hpp"
#include "http/request.hpp"
#include "http/transport_error.hpp"
#include "vorn/base/text.hpp"

using vorn::base::ascii_iequals;
using vorn::base::err;
using vorn::base::is_blank;
using vorn::base::trim_blanks;

namespace vorn::client {
namespace {

using std::chrono::milliseconds;

// The status code of a status line, "HTTP/" digit ["." digit], one or more blanks, three
// digits, then the line's end or a blank; 0 when the line is not of that form. libcurl reads
// more than this: it takes any line that begins with "http/" in any case for a status of 200,
// which would make an error that we cannot read look like a success.
long read_status_line(std::string_view line) {
    constexpr std::string_view kPrefix = "HTTP/";
    auto digit = [&](std::size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
    if (line.substr(0, kPrefix.size()) != kPrefix) return 0;
    std::size_t at = kPrefix.size();
    if (!digit(at)) return 0;
    ++at;
    if (at < line.size() && line[at] == '.') {
        if (!digit(at + 1)) return 0;
        at += 2;
    }
    if (at >= line.size() || line[at] != ' ') return 0;
    while (at < line.size() && line[at] == ' ') ++at;
    if (!digit(at) || !digit(at + 1) || !digit(at + 2)) return 0;
    const long code = (line[at] - '0') * 100 + (line[at + 1] - '0') * 10 + (line[at + 2] - '0');
    at += 3;
    if (at < line.size() && !is_blank(line[at])) return 0;
    return code < 100 ? 0 : code;
}

// The status libcurl framed the answer by, read as it hands over the status line.
long framed_status(CURL* curl) {
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
    return code;
}

size_t take_header_line(Hop* hop, char* data, size_t length) {
    hop->idle.last_received = Clock::now();
    // After the final head, libcurl hands over the trailer fields of a chunked body the same
    // way. They are not the head's: nothing (a redirect least of all) is decided on them.
    if (hop->head.done) return length;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (hop->head.at_status_line) {
        // A head begins: the final one, or an interim 1xx answer before it.
        hop->head.at_status_line = false;
        hop->head.status_seen = true;
        hop->head.headers.clear();
        hop->head.status = read_status_line(line);
        // Our reading and libcurl's must be one: libcurl frames the body by its own.
        if (hop->head.status == 0 || hop->head.status != framed_status(hop->curl)) {
            hop->head.bad_status = true;
            return 0;
        }
        return length;
    }
    if (line.empty()) {
        if (hop->head.status >= 100 && hop->head.status < 200) {
            // Nothing of ours asks to switch protocols: what follows a 101 is no answer of HTTP.
            if (hop->head.status == 101) {
                hop->head.bad_status = true;
                return 0;
            }
            hop->head.at_status_line = true;  // interim; the final head follows
            return length;
        }
        hop->head.done = true;
        if (hop->wants_body() && !hop->body_known_empty() && hop->declared_too_large()) {
            hop->body.too_large = true;
            return 0;
        }
        if (!hop->wants_body() && !hop->body_known_empty()) {
            // Status and headers are all we need: end the transfer here rather than wait for
            // a body (the connection is then closed, not pooled).
            hop->head.stopped_after = true;
            return 0;
        }
        return length;
    }
    if (is_blank(line.front()) && !hop->head.headers.empty()) {
        hop->head.headers.back().value.append(" ").append(
            trim_blanks(line));  // an obsolete folded line
        return length;
    }
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
        hop->head.headers.push_back(
            {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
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
    hop->body.sized = true;
    auto n = hop->declared_length();
    if (!n) return;
    const std::uint64_t most = std::min<std::uint64_t>(kMaxReserve, hop->limits->max_body);
    try {
        hop->body.first.reserve(static_cast<std::size_t>(std::min(*n, most)) + kBodyPadding);
    } catch (...) {
        // The body grows as it comes instead.
    }
}

// False, and nothing kept, when the piece would take the body past the limit.
bool append_body(Hop* hop, const char* data, std::size_t n) {
    const std::size_t limit = hop->limits->max_body;
    if (n > limit - hop->body.received) {
        hop->body.too_large = true;
        return false;
    }
    hop->body.received += n;
    if (!hop->body.sized) reserve_from_length(hop);
    std::string& first = hop->body.first;
    if (hop->body.more.empty() &&
        (first.capacity() - first.size() >= n || first.size() + n <= kWholePieceLimit)) {
        first.append(data, n);
        return true;
    }
    if (hop->body.more.empty() ||
        hop->body.more.back().capacity() - hop->body.more.back().size() < n) {
        // `received` already counts this piece: what is held plus it never passes the limit.
        const std::size_t held = hop->body.received - n;
        hop->body.more.emplace_back();
        hop->body.more.back().reserve(std::max(n, std::min(held / 2, limit - held)));
    }
    hop->body.more.back().append(data, n);
    return true;
}

// The whole body in one string with room after its end, joined from its pieces if it has any.
std::string take_body(Hop& hop) {
    if (hop.body.more.empty()) return std::move(hop.body.first);
    std::size_t total = hop.body.first.size();
    for (const auto& piece : hop.body.more) total += piece.size();
    std::string whole;
    whole.reserve(total + kBodyPadding);
    whole.append(hop.body.first);
    std::string().swap(hop.body.first);
    for (auto& piece : hop.body.more) {
        whole.append(piece);
        std::string().swap(piece);
    }
    hop.body.more.clear();
    return whole;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* hop = static_cast<Hop*>(user);
    hop->idle.last_received = Clock::now();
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
    if (hop->send.body == nullptr) return 0;
    size_t room = size * count;
    size_t left = hop->send.body->size() - hop->send.offset;
    size_t n = std::min(room, left);
    std::memcpy(buffer, hop->send.body->data() + hop->send.offset, n);
    hop->send.offset += n;
    return n;
}

// A request whose body has started to go out is never sent a second time.
int on_upload_seek(void* user, curl_off_t offset, int origin) {
    auto* hop = static_cast<Hop*>(user);
    if (origin == SEEK_SET && offset == 0 && hop->send.offset == 0) return CURL_SEEKFUNC_OK;
    hop->send.resend_refused = true;
    return CURL_SEEKFUNC_CANTSEEK;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(user);
    auto now = Clock::now();
    if (downloaded != hop->idle.last_downloaded) {
        hop->idle.last_downloaded = downloaded;
        hop->idle.last_received = now;
    }
    // While the TCP connect is under way, its own limit counts instead.
    if (!hop->connect.unfinished && now - hop->idle.last_received >= hop->limits->idle) {
        hop->idle.expired = true;
        return 1;
    }
    return 0;
}

// Called before each attempt to send the request (curl's own resend included).
int on_prerequest(void* user, char*, char*, int, int) {
    auto* hop = static_cast<Hop*>(user);
    if (++hop->send.attempts > 1 && !hop->may_send_again()) {
        hop->send.resend_refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    hop->send.started = true;
    hop->idle.last_received = Clock::now();
    return CURL_PREREQFUNC_OK;
}

// A socket of our own making (close-on-exec, so that no child process inherits it), which curl
// connects without blocking. The connect limit covers the TCP connect alone (curl's own limit
// would take in the TLS handshake as well): run_transfer watches it, and a limit on the
// whole request bounds it too.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* hop = static_cast<Hop*>(user);
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                      address->protocol);
    if (fd < 0) {
        hop->connect.error_number = errno;
        return CURL_SOCKET_BAD;
    }
    if (purpose != CURLSOCKTYPE_IPCXN) return fd;
    const auto now = Clock::now();
    PendingConnect connect{fd, now, now + hop->limits->connect, false};
    if (hop->deadline && *hop->deadline < connect.deadline) {
        connect.deadline = *hop->deadline;
        connect.whole_limit = true;
    }
    try {
        hop->connect.pending.push_back(connect);
    } catch (...) {
        ::close(fd);
        hop->out_of_memory = true;
        return CURL_SOCKET_BAD;
    }
    hop->connect.error_number = 0;
    hop->connect.unfinished = true;
    return fd;
}

// A connection's socket may close long after its request (with the handle's connection), but
// never after the handle and its hop.
int on_close_socket(void* user, curl_socket_t socket) {
    auto* hop = static_cast<Hop*>(user);
    std::erase_if(hop->connect.pending,
                  [&](const PendingConnect& c) { return c.socket == socket; });
    return ::close(socket);
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    const auto* hop = static_cast<const Hop*>(user);
    static const std::string kNoOrigin;
    return configure_tls_context(static_cast<ssl_ctx_st*>(ssl_ctx), *hop->verifier, hop->sessions,
                                 hop->origin != nullptr ? *hop->origin : kNoOrigin)
               ? CURLE_OK
               : CURLE_SSL_CONNECT_ERROR;
}

}  // namespace

const HttpHeader* Hop::find(std::string_view name) const {
    for (const auto& h : head.headers) {
        if (ascii_iequals(h.name, name)) return &h;
    }
    return nullptr;
}

bool Hop::wants_body() const {
    if (head.status >= 400) return read_error_body;
    if (follow_redirects && redirect_status(head.status)) {
        if (followed >= kMaxFollowedRedirects) return false;  // the chain fails here
        if (find("location") != nullptr && follows(head.status, method)) return false;
    }
    return read_body;
}

// A POST, a PATCH or a request with a body may go out again only when its head was never
// written: the server may already have carried it out.
bool Hop::may_send_again() const {
    if (send.body == nullptr && method != "POST" && method != "PATCH") return true;
    long sent = 0;
    if (curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) return false;
    return sent == 0;
}

bool Hop::body_known_empty() const {
    if (method == "HEAD" || head.status == 204 || head.status == 304) return true;
    const HttpHeader* length = find("content-length");
    return length != nullptr && length->value == "0";
}

std::optional<std::uint64_t> Hop::declared_length() const {
    const HttpHeader* length = find("content-length");
    if (length == nullptr) return std::nullopt;
    std::uint64_t n = 0;
    const char* first = length->value.data();
    const char* last = first + length->value.size();
    auto [end, ec] = std::from_chars(first, last, n);
    if (ec != std::errc() || end != last) return std::nullopt;
    return n;
}

// Such a body fails before any of it is read.
bool Hop::declared_too_large() const {
    if (find("content-encoding") != nullptr) return false;
    auto n = declared_length();
    return n && *n > limits->max_body;
}

void set_transfer_options(CURL* h, Hop* hop, char* error_buffer, const AgentLimits& limits) {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A transfer that ends while its host name is still being looked up leaves the lookup's
    // thread to finish alone: waiting for it would hold the request past its own limits.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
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
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prerequest);
    // A body goes out through the read callback (see set_method_and_body).
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_upload);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_upload_seek);
    // Every one of those callbacks works on the handle's hop.
    for (CURLoption data :
         {CURLOPT_OPENSOCKETDATA, CURLOPT_CLOSESOCKETDATA, CURLOPT_HEADERDATA, CURLOPT_WRITEDATA,
          CURLOPT_XFERINFODATA, CURLOPT_PREREQDATA, CURLOPT_READDATA, CURLOPT_SEEKDATA}) {
        curl_easy_setopt(h, data, hop);
    }
}

void set_tls_options(CURL* h, Hop* hop, const Verifier& verifier) {
    // TLS 1.2 at least, 1.3 at most (the highest version goes in the upper half, as
    // CURL_SSLVERSION_MAX_TLSv1_3 spells it).
    constexpr long kTlsVersions =
        long{CURL_SSLVERSION_TLSv1_2} | (long{CURL_SSLVERSION_TLSv1_3} << 16);
    curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, hop);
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
    // that passed the pin; its handles share them through the agent's store (TlsSessions),
    // not through curl's cache of each handle.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

namespace {

// The TCP connect on `socket` has completed (or failed: curl tells which).
void connect_completed(Hop& hop, curl_socket_t socket) {
    std::erase_if(hop.connect.pending, [&](const PendingConnect& c) { return c.socket == socket; });
    hop.connect.unfinished = false;
    hop.idle.last_received = Clock::now();
}

// The connect has passed its limit: the transfer ends as a connect that timed out.
void connect_expired(Hop& hop, const PendingConnect& connect) {
    hop.connect.timed_out = true;
    hop.connect.deadline_reached = connect.whole_limit;
    if (hop.url == nullptr) return;
    // As curl words a connect that fails: the host as the URL names it, without the brackets
    // of an IPv6 address.
    std::string_view host = hop.url->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - connect.started);
    try {
        const std::string port = hop.url->port ? std::to_string(*hop.url->port) : std::string();
        hop.connect.detail = "Failed to connect to " + std::string(host) + " port " + port +
                             " after " + std::to_string(took.count()) +
                             " ms: " + curl_easy_strerror(CURLE_COULDNT_CONNECT);
    } catch (...) {
        hop.connect.detail.clear();  // curl's code alone, then
    }
}

// The TCP connects of a hop that a poll watches at once; any more are looked at when the poll
// ends (curl makes at most two at a time, one per address family).
constexpr std::size_t kWatchedConnects = 4;
// As curl_easy_perform does, the transfer is looked at once a second at least, even when nothing
// happens on it: its progress callback watches the no-data limit.
constexpr milliseconds kLongestWait{1000};

// What ends a transfer whose multi handle failed: a poll or perform that fails once fails
// again, so the transfer ends at once rather than turning without a wait until its limits.
CURLcode multi_failure(CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_RECV_ERROR;
}

// One turn of a transfer: waits for something to do and performs. The code that ends the
// transfer when a TCP connect has passed its limit or the multi handle fails; none otherwise.
std::optional<CURLcode> step(CURLM* multi, Hop& hop) {
    const auto now = Clock::now();
    auto late = std::find_if(hop.connect.pending.begin(), hop.connect.pending.end(),
                             [&](const PendingConnect& c) { return c.deadline <= now; });
    if (late != hop.connect.pending.end()) {
        connect_expired(hop, *late);
        return CURLE_COULDNT_CONNECT;
    }
    std::array<curl_waitfd, kWatchedConnects> connects{};
    std::size_t watched = 0;
    auto wait = kLongestWait;
    for (const PendingConnect& c : hop.connect.pending) {
        if (watched < connects.size()) connects[watched++] = {c.socket, CURL_WAIT_POLLOUT, 0};
        wait = std::min(wait, std::chrono::ceil<milliseconds>(c.deadline - now));
    }
    const CURLMcode polled =
        curl_multi_poll(multi, watched == 0 ? nullptr : connects.data(),
                        static_cast<unsigned>(watched), static_cast<int>(wait.count()), nullptr);
    if (polled != CURLM_OK) return multi_failure(polled);
    for (std::size_t i = 0; i < watched; ++i) {
        if (connects[i].revents != 0) connect_completed(hop, connects[i].fd);
    }
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) return multi_failure(performed);
    return std::nullopt;
}

}  // namespace

// Each request drives its own transfer on a multi handle of its own, made for it and gone with
// it: nothing of one request runs on another's thread, so no reply's work (reading, decoding,
// copying) holds another request back, and nothing outlives the request that made it (a multi
// handle made while descriptors ran out lacks its wake-up pair, which is never used here). The
// multi handle rather than curl_easy_perform, so that the connect limit is watched here, and the
// handle's connection stays in its own cache (see HttpAgent::Handle) with no multi handle kept
// beside it while it is idle.
CURLcode run_transfer(CURL* curl, Hop& hop, curl_socket_t& socket) {
    socket = CURL_SOCKET_BAD;
    CurlMulti multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    std::optional<CURLcode> rc;
    while (!rc) {
        rc = step(multi.get(), hop);
        if (rc) break;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) rc = message->data.result;
        }
    }
    // Only a handle on a multi handle can tell the connection it leaves open.
    curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket);
    curl_multi_remove_handle(multi.get(), curl);
    return *rc;
}

HopEnd finish_hop(Hop& hop, CURLcode rc, const char* error_buffer, const HopContext& context) {
    const AgentLimits& limits = *hop.limits;
    if (rc == CURLE_OPERATION_TIMEDOUT && hop.connect.unfinished && hop.deadline) {
        // curl's limit on the whole request ended a TCP connect a moment before ours did.
        hop.connect.timed_out = true;
        hop.connect.deadline_reached = true;
    }
    Failure failure;
    failure.rc = rc;
    curl_easy_getinfo(hop.curl, CURLINFO_SSL_VERIFYRESULT, &failure.verify_result);
    curl_easy_getinfo(hop.curl, CURLINFO_OS_ERRNO, &failure.os_errno);
    failure.detail = !hop.connect.detail.empty() ? hop.connect.detail.c_str()
                     : error_buffer[0] != '\0'   ? error_buffer
                                                 : curl_easy_strerror(rc);
    if (hop.out_of_memory) failure.detail = "out of memory while reading the response";
    if (hop.head.bad_status ||
        (rc == CURLE_OK && hop.head.done && hop.head.status != framed_status(hop.curl))) {
        // An answer whose status is not known is no answer: never a success.
        return HopEnd{
            err(transport_error(context.first_url, TransportKind::BadStatus, kBadStatusLineText))};
    }
    const bool own_stop = rc == CURLE_WRITE_ERROR && hop.head.stopped_after;
    // curl takes a connection closed in the middle of the head for the end of an answer; an
    // answer is only one whose head ended.
    const bool head_cut = rc == CURLE_OK && !hop.head.done;
    const bool answered = (rc == CURLE_OK && !head_cut) || own_stop;

    HttpResponse response;
    response.status = static_cast<std::uint16_t>(hop.head.status);
    response.url = context.url;
    response.headers = std::move(hop.head.headers);
    if (answered) {
        response.body = take_body(hop);
        return HopEnd{std::move(response)};
    }
    // The answer came; its body did not. A body past the limit fails the request, unless it is
    // the body of an error status, whose message it then cannot give.
    const bool body_failed = !hop.send.resend_refused && hop.head.done && hop.head.status >= 200 &&
                             (!hop.body.too_large || hop.head.status >= 400);
    if (body_failed) {
        bool timed_out = hop.idle.expired || rc == CURLE_OPERATION_TIMEDOUT;
        std::string text = hop.body.too_large ? body_limit_text(limits)
                           : hop.idle.expired ? idle_text(limits)
                                              : failure.detail;
        response.body_failure = BodyFailure{std::move(text), timed_out};
        return HopEnd{std::move(response)};
    }
    if (hop.body.too_large) {
        return HopEnd{err(transport_error(context.first_url, TransportKind::NetworkError,
                                          body_limit_text(limits)))};
    }
    if (head_cut) {
        return HopEnd{
            err(transport_error(context.first_url, TransportKind::NetworkError, kHeadCutText))};
    }
    failure.https = context.https;
    failure.pinned = context.pinned;
    failure.resend_refused = hop.send.resend_refused;
    failure.idle_expired = hop.idle.expired;
    failure.request_started = hop.send.started;
    failure.status_seen = hop.head.status_seen;
    failure.connect_timed_out = hop.connect.timed_out;
    failure.deadline_reached = hop.connect.deadline_reached;
    failure.connect_errno = hop.connect.error_number;
    return HopEnd{err(classify_failure(failure, context.first_url, limits, context.total_limit)),
                  descriptors_exhausted(failure) != 0};
}

}  // namespace vorn::client
