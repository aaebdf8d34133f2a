#include "bridge/http_bridge.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include "assets.hpp"
#include "plugins/app.hpp"
#include "vorn/client/json_write.hpp"

using namespace vorn::client;

namespace vorn::shell::bridge {
namespace {

// Inserted into every served HTML page; its src must match kBridgeScriptPath, the path handle
// serves kBridgeScript on.
constexpr std::string_view kScriptTag = R"(<script src="/__bridge.js"></script>)";
// fetch_add in the accept loop compares the count before this connection, so at most 64
// connections are served at once.
constexpr std::size_t kMaxConnections = 64;
// Used as both the receive and send time-out of each accepted socket, so an idle kept connection
// makes read_more fail after 30 seconds.
constexpr int kIdleSeconds = 30;

// Installs window.webkit.messageHandlers.ipc, whose postMessage posts to /ipc and resolves with
// "reply" or rejects with "error", the two keys serve_ipc and error_response write.
constexpr std::string_view kBridgeScript =
    R"js(// console-bridge: the web view's message handler, over HTTP.
(() => {
  "use strict";
  async function post(body) {
    let response;
    try {
      response = await fetch("/ipc", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body,
        cache: "no-store",
      });
    } catch (e) {
      throw new Error("console-bridge unreachable: " + (e && e.message));
    }
    let answer;
    try {
      answer = await response.json();
    } catch {
      throw new Error("console-bridge answered " + response.status + " without JSON");
    }
    if (answer !== null && typeof answer === "object") {
      if (typeof answer.error === "string") throw new Error(answer.error);
      if (typeof answer.reply === "string") return answer.reply;
    }
    throw new Error("console-bridge answered " + response.status + " without a reply");
  }
  const ipc = Object.freeze({
    postMessage(message) {
      // A message posted as a string is already the message's JSON text, as in the window.
      let body;
      try {
        body = typeof message === "string" ? message : JSON.stringify(message);
      } catch {
        body = undefined;
      }
      if (typeof body !== "string") {
        return Promise.reject(new Error("invalid IPC message: not JSON"));
      }
      return post(body);
    },
  });
  const messageHandlers = Object.freeze({ ipc });
  // Configurable, so that a test may wrap the handler in its own.
  Object.defineProperty(window, "webkit", {
    value: Object.freeze({ messageHandlers }),
    configurable: true,
  });
})();
)js";

// ASCII-only: bytes outside A–Z, UTF-8 included, pass unchanged, so callers must pass an already
// lower-case name to compare against.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where an opening tag `<name` (case ignored, followed by blank, "/" or ">") ends: the offset
// just past its ">", or npos.
std::size_t after_opening_tag(std::string_view html, std::string_view name) {
    // Each "<" is tried in turn; one whose name does not match moves the search on to the next
    // "<".
    for (std::size_t at = html.find('<'); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        // The name and one following character must fit; if they do not after this "<", they
        // cannot after any later one either. For "<head" and "head", 5 < 0+1+4+1 = 6 gives npos.
        if (html.size() < at + 1 + name.size() + 1) return std::string_view::npos;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            same = lower(html[at + 1 + k]) == name[k];
        }
        // The character after the name keeps longer names out: "<header>" has 'e' there, so it is
        // no match for "head".
        const char next = html[at + 1 + name.size()];
        if (!same || !(next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
                       next == '/')) {
            continue;
        }
        // The tag ends at the first ">" outside a quoted attribute value.
        char quote = 0;
        // Quotes are tracked from the end of the name, so title="a>b" does not end the tag early.
        for (std::size_t i = at + 1 + name.size(); i < html.size(); ++i) {
            const char c = html[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                return i + 1;
            }
        }
        // A matching tag with no closing ">" ends the search; later "<" are not tried.
        return std::string_view::npos;
    }
    return std::string_view::npos;
}

Response json_response(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

// The body is {"error":"<text>"}, the key the bridge script turns into a rejected promise.
Response error_response(int status, std::string_view text) {
    std::string body = "{\"error\":";
    json_append_string(body, text);
    body += '}';
    return json_response(status, std::move(body));
}

// Types that serve_asset_file marks with "; charset=utf-8".
bool is_textual(std::string_view type) {
    return type.starts_with("text/") || type == "application/javascript" ||
           type == "application/json" || type == "image/svg+xml";
}

// Only the media type counts: parameters after ";" and trailing blanks are cut and case is
// ignored, so "Application/JSON; charset=utf-8" passes while "application/json5" and an absent
// header do not.
bool content_type_is_json(std::optional<std::string_view> type) {
    if (!type) return false;
    std::string_view t = type->substr(0, type->find(';'));
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    constexpr std::string_view want = "application/json";
    if (t.size() != want.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (lower(t[i]) != want[i]) return false;
    }
    return true;
}

// A whole JSON number for a whole width, the value as it is otherwise.
Json dimension(double v) {
    // 800.0 becomes the integer 800 and 800.5 stays a double; the bound stays below 2^53, where
    // every whole double converts to int64 exactly.
    if (std::floor(v) == v && std::fabs(v) < 9.0e15) return Json(static_cast<std::int64_t>(v));
    return Json(v);
}

// The updater as the bridge offers it: never an update.
class NoUpdates final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    // Handles only "check", resolving with JSON null; any other command returns false without
    // settling the reply.
    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        if (call.command != "check") return false;
        reply.resolve("null");
        return true;
    }
};

}  // namespace

std::string_view bridge_script() {
    return kBridgeScript;
}

// Example: "<!DOCTYPE html><p>" has no head or html tag, so the script goes after the doctype's
// ">" at offset 15; the document is otherwise copied unchanged.
std::string insert_bridge_script(std::string_view html) {
    std::size_t at = after_opening_tag(html, "head");
    if (at == std::string_view::npos) at = after_opening_tag(html, "html");
    if (at == std::string_view::npos) at = after_opening_tag(html, "!doctype");
    if (at == std::string_view::npos) at = 0;
    std::string out;
    out.reserve(html.size() + kScriptTag.size());
    out.append(html.substr(0, at)).append(kScriptTag).append(html.substr(at));
    return out;
}

bool host_is_own(std::string_view host, std::uint16_t port) {
    return host == "127.0.0.1:" + std::to_string(port);
}

// A request without Origin passes; one with it must match scheme, address and port exactly.
bool origin_is_own(std::optional<std::string_view> origin, std::uint16_t port) {
    return !origin || *origin == "http://127.0.0.1:" + std::to_string(port);
}

// ---------------------------------------------------------------------------------------------

Result<Unit> HttpBridge::Windows::set_size(std::string_view label, const WindowSize& size) {
    // Nothing is resized: the call is only recorded, as
    // {"cmd":...,"label":...,"value":{"Logical"|"Physical":{"width","height"}}}, for
    // /__bridge/calls to read back, and it always succeeds.
    const char* unit = size.unit == WindowSize::Unit::Logical ? "Logical" : "Physical";
    Json call{{"cmd", "plugin:window|set_size"},
              {"label", std::string(label)},
              {"value",
               {{unit, {{"width", dimension(size.width)}, {"height", dimension(size.height)}}}}}};
    // set_size runs on connection threads while calls_json may read on another, so both take
    // mutex_.
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return Unit{};
}

std::string HttpBridge::Windows::calls_json() const {
    std::lock_guard lock(mutex_);
    return reply_json(calls_);
}

Result<std::unique_ptr<HttpBridge>> HttpBridge::create(const AssetTable& assets,
                                                       const AppConstants& constants,
                                                       InvokeHandler invoke, std::uint16_t port) {
    // A context that cannot be built is returned as the error and no bridge is made.
    auto ctx = build_app_context_from(constants, assets);
    if (!ctx) return err(std::move(ctx).error());
    // The constructor is private, so make_unique cannot reach it and new is used.
    return std::unique_ptr<HttpBridge>(new HttpBridge(std::move(ctx).value(), invoke, port));
}

HttpBridge::HttpBridge(AppContext ctx, InvokeHandler invoke, std::uint16_t port)
    : ctx_(std::move(ctx)), port_(port) {
    // launcher_ and windows_ are declared before plugins_, so they are built before the plugins
    // that hold them and destroyed after.
    plugins_.add(make_opener_plugin(launcher_, /*link_click_script_on=*/false));
    plugins_.add(std::make_unique<NoUpdates>());
    plugins_.add(make_window_plugin(windows_));
    plugins_.add(make_app_plugin(AppIdentityAnswers{ctx_.identity.product_name,
                                                    ctx_.identity.version, ctx_.identity.identifier,
                                                    std::string(shell_version())}));
    // Made last, once every plugin is in plugins_.
    router_ = std::make_unique<IpcRouter>(ctx_.authority, plugins_, invoke);
}

// Reads only the head, so serve_connection can refuse before reading any body; Host is checked
// first, then Origin, then what the path accepts.
std::optional<Response> HttpBridge::refuse_early(const http::Request& request) const {
    if (!host_is_own(request.header("host").value_or(""), port_)) {
        return error_response(403, "this bridge answers only to its own address");
    }
    if (!origin_is_own(request.header("origin"), port_)) {
        return error_response(403, "this bridge answers only to pages of its own origin");
    }
    const std::string_view path = request.path();
    if (path == kIpcPath) {
        if (request.method != "POST") {
            Response r = error_response(405, "POST only");
            r.headers.push_back({"Allow", "POST"});
            return r;
        }
        if (!content_type_is_json(request.header("content-type"))) {
            return error_response(415, "the message must be sent as application/json");
        }
        return std::nullopt;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        Response r = error_response(405, "GET and HEAD only");
        r.headers.push_back({"Allow", "GET, HEAD"});
        return r;
    }
    return std::nullopt;
}

Response HttpBridge::handle(const http::Request& request) {
    // handle repeats the early checks, so a request is refused here even if the caller skipped
    // refuse_early.
    if (auto refused = refuse_early(request)) return std::move(*refused);
    const std::string_view path = request.path();
    if (path == kIpcPath) return serve_ipc(request);
    if (path == kBridgeScriptPath) {
        Response r;
        r.headers.push_back({"Content-Type", "text/javascript; charset=utf-8"});
        r.body = std::string(kBridgeScript);
        return r;
    }
    if (path == kCallsPath) return json_response(200, windows_.calls_json());
    // Reserved prefix: unknown /__bridge/ paths get 404 and never reach the asset files.
    if (path.starts_with("/__bridge/")) return error_response(404, "not found");
    return serve_asset_file(request);
}

Response HttpBridge::serve_ipc(const http::Request& request) {
    auto message = parse_ipc_message(request.body);
    if (!message) return error_response(400, message.error());

    // Shared through the reply's callback, so this state lives as long as any copy of the reply,
    // even past serve_ipc.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable settled;
        bool done = false;
        bool ok = false;
        std::string text;
    };
    auto outcome = std::make_shared<Outcome>();
    commands::Reply reply([outcome](bool ok, std::string text) {
        std::lock_guard lock(outcome->mutex);
        outcome->ok = ok;
        outcome->text = std::move(text);
        outcome->done = true;
        outcome->settled.notify_all();
    });
    const std::string label(kMainWindowLabel);
    // Every IPC call is treated as coming from the main window, with a local page as its origin.
    router_->route(std::move(message).value(), IpcCaller{label, label, CallerOrigin::local_page()},
                   reply);
    reply = commands::Reply();  // a handler that drops the call now settles it ("reply dropped")
    std::unique_lock lock(outcome->mutex);
    // Blocks this connection thread with no time-out; a command that never settles holds the
    // thread and its connection slot.
    outcome->settled.wait(lock, [&] { return outcome->done; });

    // The status is always 200; success or failure is told by the body's key, which the script
    // reads.
    std::string body = outcome->ok ? "{\"reply\":" : "{\"error\":";
    json_append_string(body, outcome->text);
    body += '}';
    return json_response(200, std::move(body));
}

Response HttpBridge::serve_asset_file(const http::Request& request) const {
    auto served = serve_asset(*ctx_.assets, request.path());
    if (!served) return error_response(500, "asset unavailable");
    Response r;
    std::string type = served->content_type;
    if (is_textual(type)) type += "; charset=utf-8";
    r.headers.push_back({"Content-Type", std::move(type)});
    // HTML is chosen by the served path's suffix; its bytes go through utf8_lossy before the
    // script tag is inserted.
    if (served->path.ends_with(".html")) {
        const std::string_view text(reinterpret_cast<const char*>(served->body.data()),
                                    served->body.size());
        r.body = insert_bridge_script(utf8_lossy(text));
    } else {
        // Any other body is copied byte for byte.
        r.body.assign(served->body.begin(), served->body.end());
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// Sockets

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may write only part, so the rest is retried; MSG_NOSIGNAL keeps a closed peer from
        // raising SIGPIPE, and 0 bytes counts as failure.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads more bytes into `buffer`; false at the end of the stream, on an error or a time-out.
bool read_more(int fd, std::string& buffer) {
    // A single recv per call: it returns after any bytes arrive, so callers loop until they have
    // what they need.
    char chunk[16 * 1024];
    while (true) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // With SO_RCVTIMEO set, a time-out shows up here as a negative result, so it also returns
        // false.
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

bool send_response(int fd, const Response& r, bool keep_alive, bool head_only) {
    std::vector<http::Header> headers = r.headers;
    headers.push_back({"Cache-Control", "no-store"});
    headers.push_back({"X-Content-Type-Options", "nosniff"});
    std::string out = http::response_head(r.status, headers, r.body.size(), keep_alive);
    // A HEAD answer keeps the head, with the length of the body it leaves out.
    if (!head_only) out += r.body;
    return send_all(fd, out);
}

// Ends the connection without losing the last answer: a close with unread bytes pending would
// reset the connection, and the peer could lose the answer with it. So the sending side is shut
// first and what the peer still sends is read and dropped, for a second at most.
void close_gently(int fd) {
    ::shutdown(fd, SHUT_WR);
    timeval brief{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &brief, sizeof brief);
    char sink[16 * 1024];
    // The drain stops at the end of the stream, an error, a one-second wait with nothing read, or
    // 1 MiB read.
    for (std::size_t total = 0; total < 1024 * 1024;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void serve_connection(HttpBridge& bridge, int fd) {
    // Kept across requests: bytes read past one request are the start of the next on the same
    // connection.
    std::string buffer;
    while (true) {
        std::optional<std::size_t> end;
        while (!(end = http::head_end(buffer))) {
            // Checked before each read, so the buffer may pass the limit by up to one 16 KiB chunk
            // before it is refused.
            if (buffer.size() > http::kMaxHeadBytes) {
                send_response(fd, error_response(431, "request head too large"), false, false);
                return;
            }
            if (!read_more(fd, buffer)) return;  // closed, failed or idle too long
        }
        auto request = http::parse_head(std::string_view(buffer).substr(0, *end));
        // Only the head is removed; any body bytes already read stay at the front of the buffer.
        buffer.erase(0, *end);
        if (!request) {
            send_response(fd, error_response(request.error().status, request.error().reason), false,
                          false);
            return;
        }
        const bool head_only = request->method == "HEAD";
        // Refused on the head alone, so a large body sent to a refused request is never read.
        if (auto refused = bridge.refuse_early(*request)) {
            // The body is left unread, so the connection cannot carry another request.
            const bool keep = request->keep_alive && request->content_length == 0;
            send_response(fd, *refused, keep, head_only);
            if (!keep) return;
            continue;
        }
        // 100 Continue is sent only when the body is not already in the buffer.
        if (request->expect_continue && request->content_length > buffer.size()) {
            if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return;
        }
        while (buffer.size() < request->content_length) {
            if (!read_more(fd, buffer)) return;
        }
        request->body = buffer.substr(0, request->content_length);
        buffer.erase(0, request->content_length);
        Response response;
        // An exception from handle becomes a 500 that also closes the connection.
        try {
            response = bridge.handle(*request);
        } catch (const std::exception&) {
            response = error_response(500, "the request could not be served");
            response.close = true;
        }
        // The connection is kept only when the client asked for it and the response did not ask to
        // close.
        const bool keep = request->keep_alive && !response.close;
        if (!send_response(fd, response, keep, head_only) || !keep) return;
    }
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    // At most five digits and nothing else, so from_chars cannot overflow; "70000" is then refused
    // by the bound, and "0" lets the system pick a port.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

int run_http_bridge(std::string_view port_text, const AssetTable& assets,
                    const AppConstants& constants, InvokeHandler invoke) {
    const auto wanted = parse_port(port_text);
    if (!wanted) {
        std::fputs("console-bridge: PORT must be a number from 0 to 65535\n", stderr);
        return 2;
    }
    // Ignored for the whole process, besides MSG_NOSIGNAL on each send.
    std::signal(SIGPIPE, SIG_IGN);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(*wanted);
    const int one = 1;
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 64) != 0) {
        std::fprintf(stderr, "console-bridge: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(*wanted), std::strerror(errno));
        return 1;
    }
    // Reads back the bound port, needed when 0 was asked; the bridge's Host and Origin checks use
    // this number.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::uint16_t port = ntohs(addr.sin_port);

    auto created = HttpBridge::create(assets, constants, invoke, port);
    if (!created) {
        std::fprintf(stderr, "console-bridge: %s\n", created.error().c_str());
        return 1;
    }
    // Lives until the process ends: connection threads are never joined.
    HttpBridge* bridge = std::move(created).value().release();

    // Flushed at once, so a process reading stdout learns the URL before any request.
    std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(port));
    std::fflush(stdout);

    // Never freed, like the bridge, since detached threads may still decrement it.
    auto* open = new std::atomic<std::size_t>(0);
    while (true) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // These are retried; for descriptor or memory shortage a 50 ms pause keeps the loop
            // from spinning, and any other error ends the server.
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
                errno == ENOBUFS || errno == ENOMEM) {
                if (errno != EINTR && errno != ECONNABORTED) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                continue;
            }
            std::fprintf(stderr, "console-bridge: accept failed: %s\n", std::strerror(errno));
            return 1;
        }
        timeval idle{kIdleSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
        // fetch_add returns the count before this connection: with 64 open it returns 64, so the
        // connection is refused and the count put back.
        if (open->fetch_add(1) >= kMaxConnections) {
            open->fetch_sub(1);
            // Answered and closed on the accept thread, so close_gently's drain holds up further
            // accepts while it runs.
            send_response(fd, error_response(503, "too many connections"), false, false);
            close_gently(fd);
            continue;
        }
        try {
            // The thread owns fd from here; the count goes down only after the connection is
            // closed.
            std::thread([bridge, open, fd] {
                serve_connection(*bridge, fd);
                close_gently(fd);
                open->fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            // Creating the thread failed: the count is put back and the connection answered with
            // 503 and closed here.
            open->fetch_sub(1);
            send_response(fd, error_response(503, "cannot serve now"), false, false);
            ::close(fd);
        }
    }
}

}  // namespace vorn::shell::bridge
