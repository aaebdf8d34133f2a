#include "http/agent.hpp"

#include <curl/curl.h>
#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "http/pool.hpp"
#include "http/request.hpp"
#include "http/transfer.hpp"
#include "http/transport_error.hpp"
#include "vorn/base/text.hpp"
#include "vorn/client/descriptor_limit.hpp"

using vorn::base::ascii_iequals;
using vorn::base::err;
using vorn::base::Result;

#ifndef VORN_CLIENT_VERSION
#define VORN_CLIENT_VERSION "0"
#endif

namespace vorn::client {

// Where a request's redirect chain stands.
struct RedirectChain {
    const HttpRequest& request;
    std::string first_url;  // as parsed; every error text of the request begins with it
    RequestUrl current;
    std::string method;
    const std::string* body = nullptr;          // none after a redirect
    std::optional<Clock::time_point> deadline;  // of the whole request, when it has one
    int followed = 0;
};

namespace {

std::shared_ptr<const HttpAgent::Core> make_core(Verifier verifier, const AgentLimits& limits) {
    static std::atomic<std::uint64_t> next_id{1};
    auto core = std::make_shared<HttpAgent::Core>();
    core->id = next_id++;
    core->verifier = std::move(verifier);
    core->limits = limits;
    if (std::holds_alternative<Pinned>(core->verifier)) {
        core->sessions = std::make_unique<TlsSessions>();
    }
    return core;
}

// What differs between the hops a handle makes: the hop's own state and the request's URL,
// header lines, time left, method and body.
void start_hop(HttpAgent::Handle& handle, const RedirectChain& chain, const std::string& origin,
               curl_slist* headers) {
    CURL* h = handle.curl.get();
    Hop& hop = handle.hop;
    hop = Hop{};
    hop.curl = h;
    hop.limits = &handle.core->limits;
    hop.verifier = &handle.core->verifier;
    hop.sessions = handle.core->sessions.get();
    hop.origin = &origin;
    hop.url = &chain.current.parts;
    hop.deadline = chain.deadline;
    hop.method = chain.method;
    hop.followed = chain.followed;
    hop.follow_redirects = chain.request.follow_redirects;
    hop.read_body = chain.request.read_body;
    hop.read_error_body = chain.request.read_error_body;
    hop.send.body = chain.body;
    handle.error_buffer[0] = '\0';

    curl_easy_setopt(h, CURLOPT_URL, chain.current.text.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    long timeout = 0;
    if (chain.deadline) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*chain.deadline - Clock::now());
        timeout = std::max<long>(1, static_cast<long>(left.count()));
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout);
    set_method_and_body(h, chain.method, chain.body);
}

// Where an answer sends the chain next: nowhere when it is not a redirect that is followed
// (the answer is then the request's), an error when the chain is too long or the Location does
// not parse.
Result<std::optional<RequestUrl>, TransportError> redirect_target(const RedirectChain& chain,
                                                                  const HttpResponse& answer) {
    const std::optional<RequestUrl> none;
    if (!chain.request.follow_redirects || !redirect_status(answer.status)) return none;
    if (chain.followed >= kMaxFollowedRedirects) {
        return err(transport_error(
            chain.first_url, TransportKind::TooManyRedirects,
            "reached max redirects (" + std::to_string(kMaxFollowedRedirects + 1) + ")"));
    }
    auto location = answer.header("location");
    if (!location || !follows(answer.status, chain.method)) return none;
    auto next = read_request_url(*location, &chain.current.text, chain.first_url);
    if (!next) return err(std::move(next).error());
    // The user part of the address is a credential of the first request only: libcurl would
    // send it as Basic authorisation on every hop it is still in.
    auto anonymous = without_user_info(std::move(next).value(), chain.first_url);
    if (!anonymous) return err(std::move(anonymous).error());
    return std::optional<RequestUrl>(std::move(anonymous).value());
}

void follow_redirect(RedirectChain& chain, RequestUrl target, long status) {
    chain.current = std::move(target);
    chain.method = method_after(status, chain.method);
    chain.body = nullptr;  // and no Authorization and no Content-Type
    ++chain.followed;
}

}  // namespace

void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

HttpAgent::HttpAgent(Verifier verifier, AgentLimits limits)
    : core_((curl_init_once(), make_core(std::move(verifier), limits))) {}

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
        curl_init_once();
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

namespace {

// Whether the handle's connection is open with nothing waiting on it. Between two answers a
// server has nothing to say: bytes that wait there (the rest of a body that ran past its
// framing, an answer nobody asked for) or its end would be read as the next request's answer,
// so such a connection is closed rather than used again.
bool connection_quiet(const HttpAgent::Handle& handle) {
    const curl_socket_t socket = handle.socket;
    if (socket == CURL_SOCKET_BAD) return false;
    pollfd p{socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

}  // namespace

// The agent's idle handle to `origin`, or a new one. An idle connection that the server has
// written to (or closed) since it went idle is closed, and a new one opened.
std::unique_ptr<HttpAgent::Handle> HttpAgent::borrow(const std::string& origin) {
    if (auto idle = IdlePool::get().take(core_->id, origin)) {
        if (connection_quiet(*idle)) return idle;
    }
    return Handle::make(core_);
}

// A handle whose connection is still open, and whose answer ended exactly where its framing
// said, goes to the idle pool; any other is closed (a new one costs little, and an idle one
// still holds descriptors of its own). Nothing here fails the request, whose answer has been
// read: a handle the pool cannot keep is closed too.
void HttpAgent::give_back(std::unique_ptr<Handle> handle, const std::string& origin) noexcept {
    if (!connection_quiet(*handle)) return;
    // The request's header list is freed once the request is done.
    curl_easy_setopt(handle->curl.get(), CURLOPT_HTTPHEADER, nullptr);
    handle->hop.send.body = nullptr;
    IdlePool::get().put(core_->id, origin, core_->limits.keep_alive, std::move(handle));
}

// One request of the chain on the wire, on a handle of the pool.
Result<HttpResponse, TransportError> HttpAgent::send_hop(const RedirectChain& chain) {
    // Freed once the request is done (the handle forgets it when it goes back).
    CurlList headers = request_headers(chain.request, chain.followed == 0);
    const std::string origin = chain.current.origin();
    auto handle = borrow(origin);
    if (!handle || !headers) {
        return err(transport_error(chain.first_url, TransportKind::NetworkError, "out of memory"));
    }
    start_hop(*handle, chain, origin, headers.get());
    const CURLcode rc = run_transfer(handle->curl.get(), handle->hop, handle->socket);
    const HopContext context{
        chain.first_url, chain.current.text, chain.current.parts.scheme == "https",
        std::holds_alternative<Pinned>(core_->verifier), chain.request.total_limit};
    HopEnd end = finish_hop(handle->hop, rc, handle->error_buffer, context);
    handle->hop = Hop{};  // nothing of this request stays with the idle handle
    give_back(std::move(handle), origin);
    if (end.out_of_descriptors) {
        // Idle connections hold descriptors too: they go, so that the next request can have
        // one once the process has any to spare.
        IdlePool::get().close_all();
    }
    return std::move(end.answer);
}

Result<HttpResponse, TransportError> HttpAgent::send(const HttpRequest& request) {
    // Header values first: nothing is sent when one of them cannot be.
    if (auto refused = check_header_values(request.headers)) return err(std::move(*refused));
    auto first = read_request_url(request.url, nullptr, "");
    if (!first) return err(std::move(first).error());
    std::optional<Clock::time_point> deadline;
    if (request.total_limit) deadline = Clock::now() + *request.total_limit;
    RedirectChain chain{request,
                        first->text,
                        std::move(first).value(),
                        request.method,
                        request.body ? &*request.body : nullptr,
                        deadline,
                        0};
    for (;;) {
        auto answer = send_hop(chain);
        // No answer, or an answer whose body did not come: the request ends here.
        if (!answer || answer->body_failure) return answer;
        auto target = redirect_target(chain, *answer);
        if (!target) return err(std::move(target).error());
        if (!*target) return answer;
        follow_redirect(chain, std::move(**target), answer->status);
    }
}

}  // namespace vorn::client
