#pragma once
// Routing of the page's calls, free of any windowing code: each call is either a plugin command
// (judged by the access authority, then handed to its plugin) or one of the application's own
// commands (handed to the invoke handler).
#include <string>
#include <string_view>

#include "acl.hpp"
#include "plugin.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"
#include "vorn/commands/invocation.hpp"
#include "vorn/shell/invoke.hpp"

namespace vorn::shell {

// One message of the page: {"cmd": string, "args": any JSON value (an empty object when absent)}.
struct IpcMessage {
    std::string cmd;
    client::Json args;
};

// Reads the JSON text of one message. The error text never repeats the message.
base::Result<IpcMessage> parse_ipc_message(std::string_view json_text);

struct IpcCaller {
    std::string window_label;
    std::string webview_label;
    CallerOrigin origin;
};

class IpcRouter {
  public:
    IpcRouter(const AccessAuthority& authority, const PluginList& plugins, InvokeHandler handler);

    // Settles `reply` exactly once: at once for refusals and for plugins that answer on the
    // spot, later for application commands. Call on the thread that owns the plugins' hosts.
    void route(IpcMessage message, const IpcCaller& caller, const commands::Reply& reply) const;

  private:
    const AccessAuthority& authority_;
    const PluginList& plugins_;
    InvokeHandler handler_;
};

}  // namespace vorn::shell
