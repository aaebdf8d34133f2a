#pragma once
// console-bridge --http, the parts that serve one request (see vorn/shell/http_bridge.hpp).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/http_wire.hpp"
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

// The text of /__bridge.js.
std::string_view bridge_script();

// `html` with <script src="/__bridge.js"></script> inserted once: right after the opening
// <head> tag, else after the opening <html> tag, else after the document type, else first.
std::string insert_bridge_script(std::string_view html);

// Whether the Host header names this bridge: exactly "127.0.0.1:<port>".
bool host_is_own(std::string_view host, std::uint16_t port);
// Whether an Origin header (absent: nothing) is this bridge's: exactly "http://127.0.0.1:<port>".
bool origin_is_own(std::optional<std::string_view> origin, std::uint16_t port);

struct Response {
    int status = 200;
    std::vector<http::Header> headers;  // Content-Length and Connection are added when sent
    std::string body;
    bool close = false;  // end the connection after this answer
};

class HttpBridge {
  public:
    // Fails when the configuration cannot be built from `constants` (as the shell would).
    static client::Result<std::unique_ptr<HttpBridge>> create(const AssetTable& assets,
                                                              const AppConstants& constants,
                                                              InvokeHandler invoke,
                                                              std::uint16_t port);

    // The answer to a request whose head alone rules it out (foreign Host or Origin, a method
    // or content type the path does not take), before its body is read; nothing otherwise.
    std::optional<Response> refuse_early(const http::Request& request) const;

    // Answers one whole request. May wait for a command to settle; callable from any thread.
    Response handle(const http::Request& request);

    std::uint16_t port() const { return port_; }

  private:
    class Windows final : public WindowHost {
      public:
        bool has_window(std::string_view label) const override { return label == "main"; }
        client::Result<client::Unit> set_size(std::string_view label,
                                              const WindowSize& size) override;
        std::string calls_json() const;

      private:
        mutable std::mutex mutex_;
        client::Json calls_ = client::Json::array();
    };

    class NoDesktop final : public UrlLauncher {
      public:
        client::Result<client::Unit> open_with_default_handler(const std::string&) override {
            return client::err(std::string("failed to open the URL: console-bridge opens no URLs"));
        }
    };

    HttpBridge(AppContext ctx, InvokeHandler invoke, std::uint16_t port);

    Response serve_ipc(const http::Request& request);
    Response serve_asset_file(const http::Request& request) const;

    AppContext ctx_;
    Windows windows_;
    NoDesktop launcher_;
    PluginList plugins_;
    std::unique_ptr<IpcRouter> router_;
    std::uint16_t port_;
};

}  // namespace vorn::shell::bridge
