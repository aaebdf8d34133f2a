#include "bridge/routes.hpp"

#include <cmath>

#include "assets.hpp"
#include "plugins/app.hpp"
#include "vorn/base/text.hpp"
#include "vorn/client/json_write.hpp"

using vorn::base::ascii_iequals;
using vorn::base::err;
using vorn::base::Result;
using vorn::base::trim_trailing_blanks;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell::bridge {
namespace {

// This tag is inserted into every HTML asset.
constexpr std::string_view kScriptTag = R"(<script src="/__bridge.js"></script>)";

// post sends the message text as the request body. It expects JSON with a string "reply", which it
// returns, or a string "error", which it throws. Network failures, non-JSON answers and answers
// with neither key also become thrown Errors. JSON.stringify of undefined or of a function is not
// a string, so such messages are rejected.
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

// Where an opening tag `<name` (case ignored, followed by blank, "/" or ">") ends: the offset
// just past its ">", or npos. `name` is in lower case.
std::size_t after_opening_tag(std::string_view html, std::string_view name) {
    for (std::size_t at = html.find('<'); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        // If fewer bytes remain than the name plus one following byte, no later "<" can fit
        // either, so the search stops.
        if (html.size() < at + 1 + name.size() + 1) return std::string_view::npos;
        const bool same = ascii_iequals(html.substr(at + 1, name.size()), name);
        // The byte after the name must be a blank, "/" or ">". This keeps "<header>" from matching
        // "head".
        const char next = html[at + 1 + name.size()];
        if (!same || !(next == '>' || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
                       next == '/')) {
            continue;
        }
        // The tag ends at the first ">" outside a quoted attribute value.
        char quote = 0;
        // A ">" inside a double- or single-quoted value does not end the tag. For example, `<head
        // data-x="a>b">` ends after the last ">".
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
        // An unterminated tag ends the whole search with npos, without trying later "<".
        return std::string_view::npos;
    }
    return std::string_view::npos;
}

// The status is set here, while the body and type headers come from callers. Every response built
// here carries Content-Type application/json.
Response json_response(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

// The answer to a settled call: the reply's or the error's text escaped into one JSON string,
// written once into a buffer of the exact size.
Response call_answer(bool ok, std::string text) {
    constexpr std::string_view reply_open = "{\"reply\":";
    constexpr std::string_view error_open = "{\"error\":";
    const std::string_view open = ok ? reply_open : error_open;
    std::string body;
    // The reserve covers the opening key, the escaped string and the closing "}", so the appends
    // below do not reallocate.
    body.reserve(open.size() + json_string_length(text) + 1);
    body += open;
    json_append_string(body, text);
    body += '}';
    // The reply text is handed to json_reuse_buffer only after it has been copied into the body.
    // Errors and replies are both answered with 200, and the script tells them apart by key.
    if (ok) json_reuse_buffer(std::move(text));
    return json_response(200, std::move(body));
}

// These types get "; charset=utf-8" appended when served.
bool is_textual(std::string_view type) {
    return type.starts_with("text/") || type == "application/javascript" ||
           type == "application/json" || type == "image/svg+xml";
}

bool content_type_is_json(std::optional<std::string_view> type) {
    if (!type) return false;
    // Parameters after ";" and trailing blanks are dropped before the case-insensitive match.
    // "Application/JSON ; charset=utf-8" passes, but a leading blank would fail.
    std::string_view t = type->substr(0, type->find(';'));
    return ascii_iequals(trim_trailing_blanks(t), "application/json");
}

// A whole JSON number for a whole width, the value as it is otherwise.
Json dimension(double v) {
    // 800.0 becomes the integer 800, and 800.5 stays a double. NaN fails the floor test and
    // infinity fails the bound, so both stay doubles. The bound keeps the int64 cast within whole
    // doubles.
    if (std::floor(v) == v && std::fabs(v) < 9.0e15) return Json(static_cast<std::int64_t>(v));
    return Json(v);
}

// The updater as the bridge offers it: never an update.
class NoUpdates final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    // Only "check" is taken, and it resolves with the JSON text null. Every other command returns
    // false.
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

// The insertion point is tried in order: after <head>, after <html>, after <!doctype>, else at
// offset 0. For "<!DOCTYPE html><p>x" the tag lands after "<!DOCTYPE html>".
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

bool origin_is_own(std::optional<std::string_view> origin, std::uint16_t port) {
    return !origin || *origin == "http://127.0.0.1:" + std::to_string(port);
}

Response error_response(int status, std::string_view text) {
    std::string body = "{\"error\":";
    json_append_string(body, text);
    body += '}';
    return json_response(status, std::move(body));
}

// Returns the first match. refuse_early checks the counts of Host and Origin before relying on
// this.
std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (ascii_iequals(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
    std::size_t n = 0;
    for (const Header& h : headers) n += ascii_iequals(h.name, name) ? 1 : 0;
    return n;
}

// ---------------------------------------------------------------------------------------------

Result<Unit> HttpBridge::Windows::set_size(std::string_view label, const WindowSize& size) {
    // The unit becomes the key of the value object, giving for example
    // {"Logical":{"width":800,"height":600}}.
    const char* unit = size.unit == WindowSize::Unit::Logical ? "Logical" : "Physical";
    Json call{{"cmd", "plugin:window|set_size"},
              {"label", std::string(label)},
              {"value",
               {{unit, {{"width", dimension(size.width)}, {"height", dimension(size.height)}}}}}};
    // Only the push is locked. The JSON is built before the lock is taken.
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
    // If the context cannot be built from the constants and assets, that error is returned and no
    // bridge is made.
    auto ctx = build_app_context_from(constants, assets);
    if (!ctx) return err(std::move(ctx).error());
    return std::unique_ptr<HttpBridge>(new HttpBridge(std::move(ctx).value(), invoke, port));
}

HttpBridge::HttpBridge(AppContext ctx, InvokeHandler invoke, std::uint16_t port)
    : ctx_(std::move(ctx)), port_(port) {
    // Link-click script injection is off for the opener plugin.
    plugins_.add(make_opener_plugin(launcher_, /*link_click_script_on=*/false));
    plugins_.add(std::make_unique<NoUpdates>());
    plugins_.add(make_window_plugin(windows_));
    // The app plugin answers identity queries from the built context and the shell's own version.
    plugins_.add(make_app_plugin(AppIdentityAnswers{ctx_.identity.product_name,
                                                    ctx_.identity.version, ctx_.identity.identifier,
                                                    std::string(shell_version())}));
    router_ = std::make_unique<IpcRouter>(ctx_.authority, plugins_, invoke);
}

// The checks run in this order: duplicates, Host, Origin, size, then method and type. A request
// that fails several checks gets the first matching status.
std::optional<Response> HttpBridge::refuse_early(const Request& request) const {
    // A repeated Host or Origin could name this bridge once and another site once: which of them
    // counts would depend on who reads it.
    if (request.header_count("host") > 1) return error_response(400, "more than one Host header");
    if (request.header_count("origin") > 1) {
        return error_response(400, "more than one Origin header");
    }
    // A missing Host becomes "", which never matches. The request's authority must also name this
    // bridge.
    if (!host_is_own(request.header("host").value_or(""), port_) ||
        !host_is_own(request.authority, port_)) {
        return error_response(403, "this bridge answers only to its own address");
    }
    if (!origin_is_own(request.header("origin"), port_)) {
        return error_response(403, "this bridge answers only to pages of its own origin");
    }
    // The declared length alone decides this check, and no Content-Length counts as 0.
    if (request.content_length.value_or(0) > kMaxBodyBytes) {
        return error_response(413, "request body too large");
    }
    // The IPC path takes only POST with a JSON content type. Refusals carry an Allow header for
    // 405.
    if (request.path == kIpcPath) {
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

void HttpBridge::handle(Request request, std::function<void(Response)> answer) {
    // The refusal is answered and nothing else runs.
    if (auto refused = refuse_early(request)) return answer(std::move(*refused));
    const std::string_view path = request.path;
    if (path == kIpcPath) return serve_ipc(request, std::move(answer));
    if (path == kBridgeScriptPath) {
        Response r;
        r.headers.push_back({"Content-Type", "text/javascript; charset=utf-8"});
        r.body = std::string(kBridgeScript);
        return answer(std::move(r));
    }
    if (path == kCallsPath) return answer(json_response(200, windows_.calls_json()));
    // Other paths under "/__bridge/" get 404 instead of an asset lookup.
    if (path.starts_with("/__bridge/")) return answer(error_response(404, "not found"));
    // Every remaining path is looked up as an asset.
    answer(serve_asset_file(request));
}

void HttpBridge::serve_ipc(const Request& request, std::function<void(Response)> answer) {
    auto message = parse_ipc_message(request.body);
    // The parser's own error text is sent back with 400.
    if (!message) return answer(error_response(400, message.error()));
    // The reply owns `answer`, so the response goes out whenever the router or a plugin settles
    // the call.
    commands::Reply reply([answer = std::move(answer)](bool ok, std::string text) {
        answer(call_answer(ok, std::move(text)));
    });
    // The caller is always the main window, used for both label fields and given a local-page
    // origin.
    const std::string label(kMainWindowLabel);
    router_->route(std::move(message).value(), IpcCaller{label, label, CallerOrigin::local_page()},
                   reply);
    // From here the handler's copies alone hold the call: one that drops it settles it
    // ("reply dropped").
}

Response HttpBridge::serve_asset_file(const Request& request) const {
    auto served = serve_asset(*ctx_.assets, request.path);
    // Any failure to find or read the asset is answered with 500.
    if (!served) return error_response(500, "asset unavailable");
    Response r;
    std::string type = served->content_type;
    if (is_textual(type)) type += "; charset=utf-8";
    r.headers.push_back({"Content-Type", std::move(type)});
    // HTML is recognised by the served path's ".html" suffix, compared case-sensitively.
    if (served->path.ends_with(".html")) {
        const std::string_view text(reinterpret_cast<const char*>(served->body.data()),
                                    served->body.size());
        // The bytes are decoded lossily as UTF-8 before the script tag is inserted.
        r.body = insert_bridge_script(utf8_lossy(text));
    } else {
        // Other assets are copied byte for byte.
        r.body.assign(served->body.begin(), served->body.end());
    }
    return r;
}

}  // namespace vorn::shell::bridge
