#pragma once
// console-bridge --http, the rules and routes of one request, free of the HTTP server that
// carries them (see vorn/shell/http_bridge.hpp; http_server.cpp puts them on libsoup).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.hpp"
#include "ipc.hpp"
#include "plugin.hpp"
#include "plugins/opener.hpp"
#include "plugins/window.hpp"
#include "vorn/client/json.hpp"
#include "vorn/shell/asset_table.hpp"
#include "vorn/shell/http_bridge.hpp"

namespace vorn::shell::bridge {

inline constexpr std::string_view kBridgeScriptPath = "/__bridge.js";
inline constexpr std::string_view kCallsPath = "/__bridge/calls";
inline constexpr std::string_view kIpcPath = "/ipc";

// The largest request body taken; a longer one is refused with 413 and not kept.
inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;

// The text of /__bridge.js.
std::string_view bridge_script();

// `html` with <script src="/__bridge.js"></script> inserted once: right after the opening
// <head> tag, else after the opening <html> tag, else after the document type, else first.
std::string insert_bridge_script(std::string_view html);

// Whether a host and port ("Host" header, or the authority of the target) name this bridge:
// exactly "127.0.0.1:<port>".
bool host_is_own(std::string_view host, std::uint16_t port);
// Whether an Origin header (absent: nothing) is this bridge's: exactly "http://127.0.0.1:<port>".
bool origin_is_own(std::optional<std::string_view> origin, std::uint16_t port);

struct Header {
    std::string name;   // as sent
    std::string value;  // without surrounding blanks
};

// One request as the server has read it.
struct Request {
    std::string method;
    std::string path;       // the target's path as sent, still percent-encoded; no query
    std::string authority;  // "host:port" that the target names (from Host, or an absolute URL)
    std::vector<Header> headers;
    std::optional<std::size_t> content_length;  // nothing for no body or a chunked one
    std::string body;

    // The value of the first header of that name (case ignored); nothing when absent.
    std::optional<std::string_view> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::vector<Header> headers;  // Content-Length is the server's to add
    std::string body;
    bool close = false;  // end the connection after this answer
};

// The JSON answer {"error":"<text>"} with `status`.
Response error_response(int status, std::string_view text);

class HttpBridge {
  public:
    // Fails when the configuration cannot be built from `constants` (as the shell would).
    static base::Result<std::unique_ptr<HttpBridge>> create(const AssetTable& assets,
                                                            const AppConstants& constants,
                                                            InvokeHandler invoke,
                                                            std::uint16_t port);

    // The answer to a request whose head alone rules it out (a Host or Origin that is not this
    // bridge's or is repeated, a method or content type the path does not take, a body over
    // kMaxBodyBytes), before its body is read; nothing otherwise.
    std::optional<Response> refuse_early(const Request& request) const;

    // Answers one whole request by calling `answer` exactly once: before it returns, or later
    // from another thread when a command settles. Call on one thread (the server's).
    void handle(Request request, std::function<void(Response)> answer);

    std::uint16_t port() const { return port_; }

  private:
    class Windows final : public WindowHost {
      public:
        bool has_window(std::string_view label) const override { return label == "main"; }
        base::Result<base::Unit> set_size(std::string_view label, const WindowSize& size) override;
        std::string calls_json() const;

      private:
        mutable std::mutex mutex_;
        client::Json calls_ = client::Json::array();
    };

    class NoDesktop final : public UrlLauncher {
      public:
        base::Result<base::Unit> open_with_default_handler(const std::string&) override {
            return base::err(std::string("failed to open the URL: console-bridge opens no URLs"));
        }
    };

    HttpBridge(AppContext ctx, InvokeHandler invoke, std::uint16_t port);

    void serve_ipc(const Request& request, std::function<void(Response)> answer);
    Response serve_asset_file(const Request& request) const;

    AppContext ctx_;
    Windows windows_;
    NoDesktop launcher_;
    PluginList plugins_;
    std::unique_ptr<IpcRouter> router_;
    std::uint16_t port_;
};

}  // namespace vorn::shell::bridge
