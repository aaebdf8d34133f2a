#pragma once
// console-bridge --http: the console's page in an ordinary browser, for tests.
//
// Serves the embedded front end with the shell's own asset rules at http://127.0.0.1:PORT/ and
// inserts one script, /__bridge.js, into every HTML document it serves. That script defines
// window.webkit.messageHandlers.ipc.postMessage(message) as the shell's web view does: it
// POSTs the message's JSON text to /ipc and resolves with the reply's JSON text (a string), or
// rejects with an Error whose message is the exact error text.
//
//   POST /ipc            {"cmd": "...", "args": {...}}  ->  200 {"reply": "<JSON text>"}
//                                                          or 200 {"error": "<text>"}
//                        (an unusable message: 400 {"error": "invalid IPC message: ..."})
//   GET  /__bridge.js    the script above
//   GET  /__bridge/calls the window calls the page made, in order:
//                        [{"cmd":"plugin:window|set_size","label":"main","value":{"Logical":
//                          {"height":800,"width":1180}}}, ...]
//   GET  anything else   the embedded file, as the asset protocol answers it
//
// Calls are routed as in the shell: plugin commands are judged by the console's access table
// (refused: "Command {} not allowed by ACL"), application commands go to the invoke handler
// (dispatch_command with the real run time; unknown: "Command {} not found"). The plugins are
// the shell's own where they need no window or desktop: `app` answers from the configuration;
// `window|set_size` checks its arguments as in the shell, answers null and is recorded;
// `updater|check` answers null (no update); `opener|open_url` checks its scope, then fails
// (a test tool opens nothing on the desktop); `process` is not offered (not found).
//
// Every request must name the bridge itself: a Host other than "127.0.0.1:PORT", or an Origin
// other than "http://127.0.0.1:PORT", gets 403 and runs nothing. /ipc takes only
// Content-Type application/json (415 otherwise), so another site's page cannot post to it
// without asking first. Nothing of a request or a reply is logged.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/client/json.hpp"
#include "vorn/shell/assets.hpp"
#include "vorn/shell/config.hpp"
#include "vorn/shell/http_wire.hpp"
#include "vorn/shell/ipc.hpp"
#include "vorn/shell/plugin.hpp"
#include "vorn/shell/plugins/opener.hpp"
#include "vorn/shell/plugins/window.hpp"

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
    static Result<std::unique_ptr<HttpBridge>> create(const AssetTable& assets,
                                                      const AppConstants& constants,
                                                      InvokeHandler invoke, std::uint16_t port);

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
        Result<Unit> set_size(std::string_view label, const WindowSize& size) override;
        std::string calls_json() const;

      private:
        mutable std::mutex mutex_;
        Json calls_ = Json::array();
    };

    class NoDesktop final : public UrlLauncher {
      public:
        Result<Unit> open_with_default_handler(const std::string&) override {
            return err(std::string("failed to open the URL: console-bridge opens no URLs"));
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

// The --http mode: listens on 127.0.0.1 at `port_text` (0: a free port), prints
// "http://127.0.0.1:PORT/" as one line on standard output and serves until the process is
// ended. Returns 2 for a port that is not a number from 0 to 65535, 1 when it cannot listen.
int run_http_bridge(std::string_view port_text, const AssetTable& assets,
                    const AppConstants& constants, InvokeHandler invoke);

}  // namespace vorn::shell::bridge
