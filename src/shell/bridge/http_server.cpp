// console-bridge --http on libsoup's server: one main loop on this thread reads every
// connection, the bridge's rules answer each request (bridge/routes.hpp), and a call that
// waits for a command holds its request paused until the reply comes back to this thread.
#include <libsoup/soup.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge/routes.hpp"
#include "gobject_ref.hpp"
#include "main_thread.hpp"

namespace vorn::shell::bridge {
namespace {

// A connection whose next request (head and body) has not all arrived this long after the
// connection opened, or after the previous answer, is closed; an idle one is too. Slow or
// silent clients are never waited on by anyone else: every connection is read as it comes.
constexpr guint kRequestMillis = 5000;

// At most this many connections at once, and never more than half the descriptors the process
// may open: the server stops accepting for good once an accept fails, so it must never run out.
// A connection past the limit is closed as soon as it is accepted.
constexpr std::size_t kMaxConnections = 1024;

constexpr const char* kDeadlineKey = "vorn-bridge-deadline";
constexpr const char* kBodyBytesKey = "vorn-bridge-body-bytes";
constexpr const char* kCountedKey = "vorn-bridge-counted";

struct Server {
    HttpBridge* bridge;
    std::size_t max_connections;
    std::vector<GRef<GSocket>> open;  // the connections counted, on the server's thread only
};

std::size_t connection_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        return kMaxConnections;
    }
    return std::min<std::size_t>(kMaxConnections, static_cast<std::size_t>(files.rlim_cur / 2));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != text.npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Request read_head(SoupServerMessage* msg, const char* path) {
    Request r;
    r.method = soup_server_message_get_method(msg);
    r.path = path;
    GUri* uri = soup_server_message_get_uri(msg);
    r.authority = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    if (g_uri_get_port(uri) >= 0) r.authority += ":" + std::to_string(g_uri_get_port(uri));
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer out) {
            static_cast<std::vector<Header>*>(out)->push_back({name, value});
        },
        &r.headers);
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        r.content_length =
            static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
    }
    return r;
}

bool has_body(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    switch (soup_message_headers_get_encoding(headers)) {
        case SOUP_ENCODING_NONE:
            return false;
        case SOUP_ENCODING_CONTENT_LENGTH:
            return soup_message_headers_get_content_length(headers) > 0;
        default:
            return true;
    }
}

void put_response(SoupServerMessage* msg, Response r) {
    soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    for (const Header& h : r.headers)
        soup_message_headers_replace(out, h.name.c_str(), h.value.c_str());
    soup_message_headers_replace(out, "Cache-Control", "no-store");
    soup_message_headers_replace(out, "X-Content-Type-Options", "nosniff");
    if (r.close) soup_message_headers_replace(out, "Connection", "close");
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_truncate(body);
    if (r.body.empty()) return;
    // The text goes out from its own buffer, without a copy.
    soup_message_body_append_bytes(body, bytes_owning(std::move(r.body)).get());
}

// Stops the request's body from being kept: what still arrives is read and dropped.
void drop_body(SoupServerMessage* msg) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    soup_message_body_truncate(body);
}

// --- The time a request may take to arrive ----------------------------------------------------

gboolean close_slow_connection(gpointer msg) {
    if (GSocket* socket = soup_server_message_get_socket(static_cast<SoupServerMessage*>(msg))) {
        // The server then reads the end of the stream and lets the connection go itself.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void drop_deadline(gpointer source) {
    g_source_destroy(static_cast<GSource*>(source));
    g_source_unref(static_cast<GSource*>(source));
}

// The body as it arrives, counted; past the limit (a chunked body names no length) the request
// is refused and nothing more of it is kept.
void count_body(SoupServerMessage* msg, GBytes* chunk, gpointer) {
    const std::size_t total =
        GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), kBodyBytesKey)) + g_bytes_get_size(chunk);
    g_object_set_data(G_OBJECT(msg), kBodyBytesKey, GSIZE_TO_POINTER(total));
    if (total > kMaxBodyBytes && soup_server_message_get_status(msg) == 0) {
        drop_body(msg);
        Response refused = error_response(413, "request body too large");
        refused.close = true;
        put_response(msg, std::move(refused));
    }
}

// Counts a connection the first time one of its requests starts; false when it is one too many.
bool admit_connection(Server& server, GSocket* socket) {
    if (g_object_get_data(G_OBJECT(socket), kCountedKey) != nullptr) return true;
    g_object_set_data(G_OBJECT(socket), kCountedKey, GINT_TO_POINTER(1));
    // A connection is over once its socket is closed (the socket itself may live on).
    std::erase_if(server.open, [](const GRef<GSocket>& open) {
        return g_socket_is_closed(open.get()) != FALSE;
    });
    if (server.open.size() >= server.max_connections) return false;
    server.open.emplace_back(G_SOCKET(g_object_ref(socket)));
    return true;
}

// Every request, from the moment the server starts to wait for it (a new connection's first,
// or the next one on a kept connection).
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
    GSocket* socket = soup_server_message_get_socket(msg);
    if (socket != nullptr && !admit_connection(*static_cast<Server*>(data), socket)) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return;
    }
    GSource* deadline = g_timeout_source_new(kRequestMillis);
    // The source lives no longer than the message (it is the message's data), so it holds
    // no reference to it.
    g_source_set_callback(deadline, close_slow_connection, msg, nullptr);
    g_source_attach(deadline, g_main_context_get_thread_default());
    g_object_set_data_full(G_OBJECT(msg), kDeadlineKey, deadline, drop_deadline);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(count_body), nullptr);
}

// The whole request has arrived: whatever the answer takes is not the client's delay.
void on_request_read(SoupServer*, SoupServerMessage* msg, gpointer) {
    g_object_set_data(G_OBJECT(msg), kDeadlineKey, nullptr);
}

// --- Handlers ---------------------------------------------------------------------------------

// After the head, before the body: a request that the head rules out is answered without
// keeping its body, and its connection is not used again when a body was due.
void on_head(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    const auto* server = static_cast<const Server*>(data);
    std::optional<Response> refused;
    try {
        refused = server->bridge->refuse_early(read_head(msg, path));
    } catch (const std::exception&) {
        refused = error_response(500, "the request could not be served");
    }
    if (!refused) return;
    drop_body(msg);
    if (has_body(msg)) refused->close = true;
    put_response(msg, std::move(*refused));
}

// The answer to one request that reached the handler. One given while the handler runs is put
// on the message at once; one that comes later, from any thread, finds the message paused and
// is put on it on the server's thread (the main thread, whose loop serves every connection).
class PendingAnswer {
  public:
    explicit PendingAnswer(SoupServerMessage* msg) : msg_(msg) {}

    // The first answer counts.
    void settle(Response response) {
        std::unique_lock lock(mutex_);
        if (state_ == State::Handling) {
            early_ = std::move(response);
            state_ = State::AnsweredEarly;
            return;
        }
        if (state_ != State::Paused) return;
        state_ = State::Answered;
        lock.unlock();
        // The reference taken when the message was paused goes with the answer.
        run_on_main(
            [held = GRef<SoupServerMessage>(msg_), response = std::move(response)]() mutable {
                put_response(held.get(), std::move(response));
                soup_server_message_unpause(held.get());
            });
    }

    // On the server's thread, as the handler returns.
    void handler_returned() {
        std::lock_guard lock(mutex_);
        if (state_ == State::AnsweredEarly) {
            put_response(msg_, std::move(early_));
            state_ = State::Answered;
        } else if (state_ == State::Handling) {
            g_object_ref(msg_);
            soup_server_message_pause(msg_);
            state_ = State::Paused;
        }
    }

  private:
    enum class State { Handling, AnsweredEarly, Paused, Answered };

    SoupServerMessage* msg_;
    std::mutex mutex_;
    State state_ = State::Handling;
    Response early_;
};

void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    const auto* server = static_cast<const Server*>(data);
    auto pending = std::make_shared<PendingAnswer>(msg);
    try {
        Request request = read_head(msg, path);
        const GBytesRef body(soup_message_body_flatten(soup_server_message_get_request_body(msg)));
        gsize size = 0;
        const auto* bytes = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
        request.body.assign(bytes != nullptr ? bytes : "", size);
        server->bridge->handle(std::move(request),
                               [pending](Response r) { pending->settle(std::move(r)); });
    } catch (const std::exception&) {
        Response failed = error_response(500, "the request could not be served");
        failed.close = true;
        pending->settle(std::move(failed));
    }
    pending->handler_returned();
}

}  // namespace

int run_http_bridge(std::string_view port_text, const AssetTable& assets,
                    const AppConstants& constants, InvokeHandler invoke) {
    const auto wanted = parse_port(port_text);
    if (!wanted) {
        std::fputs("console-bridge: PORT must be a number from 0 to 65535\n", stderr);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Paths reach the asset rules as sent: they decode them once, as the window's do.
    GRef<SoupServer> owned(SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "raw-paths", TRUE, nullptr)));
    SoupServer* soup = owned.get();
    GError* raw_error = nullptr;
    const bool listening =
        soup_server_listen_local(soup, *wanted, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error);
    const GErrorRef error(raw_error);
    if (!listening) {
        std::fprintf(stderr, "console-bridge: cannot listen on 127.0.0.1:%u: %s\n",
                     static_cast<unsigned>(*wanted), error->message);
        return 1;
    }
    GSList* uris = soup_server_get_uris(soup);
    const auto port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    auto created = HttpBridge::create(assets, constants, invoke, port);
    if (!created) {
        std::fprintf(stderr, "console-bridge: %s\n", created.error().c_str());
        return 1;
    }
    // The server, the bridge and their state live until the process is ended: answers still on
    // their way may reach them.
    (void)owned.release();
    auto* server = new Server{std::move(created).value().release(), connection_limit(), {}};
    g_signal_connect(soup, "request-started", G_CALLBACK(on_request_started), server);
    g_signal_connect(soup, "request-read", G_CALLBACK(on_request_read), nullptr);
    soup_server_add_early_handler(soup, nullptr, on_head, server, nullptr);
    soup_server_add_handler(soup, nullptr, on_request, server, nullptr);

    std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    // Late answers come back through run_on_main, on the default context that this loop runs.
    GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace vorn::shell::bridge
