// The asset protocol's scheme handler: answers each request of the web view with an embedded
// file (assets.cpp) or, under the reply path, with a stashed reply (reply_handover.cpp). Which
// URLs belong to the protocol: protocol.cpp.
#include <optional>
#include <string>
#include <utility>

#include "assets.hpp"
#include "callback_guard.hpp"
#include "gtk_shell.hpp"
#include "protocol.hpp"

namespace vorn::shell {
namespace {

// A 200 response of the asset scheme over `bytes`; the caller sets the content type and
// finishes the request.
GRef<WebKitURISchemeResponse> ok_response(const GBytesRef& bytes) {
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
        stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    return response;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GErrorRef error(g_error_new_literal(G_IO_ERROR, code, text));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// A request that names an origin must name the asset protocol's own.
bool same_origin_or_none(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin =
        headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
    if (origin == nullptr) return true;
    const std::string own = asset_url("");
    return std::string_view(origin) == std::string_view(own).substr(0, own.size() - 1);
}

}  // namespace

// Every path finishes the request once, as its last step, and those calls throw nothing:
// a failure always comes before them, and finishes the request with an error.
void GtkShell::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    guard_callback(
        [&] { shell->serve_request(request); },
        [&](const char*) { finish_with_error(request, G_IO_ERROR_FAILED, "asset unavailable"); });
}

void GtkShell::serve_request(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (uri == nullptr || !is_asset_origin(uri) || path == nullptr) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    if (is_reply_path(path)) {
        serve_stashed_reply(request, path);
        return;
    }
    auto served = serve_asset(*ctx_->assets, path);
    if (!served) {
        finish_with_error(request, G_IO_ERROR_FAILED, "asset unavailable");
        return;
    }
    const auto response = ok_response(bytes_owning(std::move(served->body)));
    webkit_uri_scheme_response_set_content_type(response.get(), served->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// GET /__reply/<id>, once, by the page that the shell shows: the stashed text. The web
// engine reads the stream in pieces, so a large text never holds the main loop long.
void GtkShell::serve_stashed_reply(WebKitURISchemeRequest* request, std::string_view path) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const bool ours = webkit_uri_scheme_request_get_web_view(request) == view_ &&
                      page_origin_.local && method != nullptr &&
                      std::string_view(method) == "GET" && same_origin_or_none(request);
    const auto id = reply_id_of_path(path);
    std::optional<std::string> text;
    if (ours && id) text = stash_.take(*id);
    if (!text) {
        finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
        return;
    }
    const auto response = ok_response(bytes_owning(std::move(*text)));
    webkit_uri_scheme_response_set_content_type(response.get(), "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes them
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace vorn::shell
