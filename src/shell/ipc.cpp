#include "ipc.hpp"

#include <exception>

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Hands the call over through `take`, which answers whether it took it. A call not taken fails
// with "Command {} not found", one that throws with "task failed: {}".
template <class Take>
void hand_over(const std::string& cmd, const commands::Reply& reply, Take&& take) {
    bool taken = false;
    try {
        taken = take();
    } catch (const std::exception& e) {
        reply.reject(std::string("task failed: ") + e.what());
        return;
    }
    if (!taken) reply.reject(not_found_text(cmd));
}

}  // namespace

// Read by the reader of replies, so that an argument holds the number forms that a reply holds.
Result<IpcMessage> parse_ipc_message(std::string_view json_text) {
    auto parsed = parse_json_call(json_text);
    if (!parsed) return err(std::string("invalid IPC message: not JSON"));
    Json& doc = *parsed;
    if (!doc.is_object()) return err(std::string("invalid IPC message: not an object"));
    auto cmd = doc.find("cmd");
    if (cmd == doc.end() || !cmd->is_string()) {
        return err(std::string("invalid IPC message: `cmd` must be a string"));
    }
    IpcMessage m;
    m.cmd = cmd->get_ref<const std::string&>();
    auto args = doc.find("args");
    m.args = (args == doc.end()) ? Json::object() : std::move(*args);
    return m;
}

IpcRouter::IpcRouter(const AccessAuthority& authority, const PluginList& plugins,
                     InvokeHandler handler)
    : authority_(authority), plugins_(plugins), handler_(handler) {}

void IpcRouter::route(IpcMessage message, const IpcCaller& caller,
                      const commands::Reply& reply) const {
    const std::string& cmd = message.cmd;
    if (cmd.starts_with(kPluginPrefix)) {
        auto entries =
            authority_.resolve(cmd, caller.window_label, caller.webview_label, caller.origin);
        if (!entries) {
            reply.reject(not_allowed_text(cmd));
            return;
        }
        std::string_view rest = std::string_view(cmd).substr(kPluginPrefix.size());
        const std::size_t bar = rest.find('|');
        const std::string_view plugin_name = rest.substr(0, bar);
        const std::string_view command =
            bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        Plugin* plugin = plugins_.find(plugin_name);
        hand_over(cmd, reply, [&] {
            if (plugin == nullptr) return false;
            const PluginCall call{
                command,    message.args, caller.window_label, caller.webview_label,
                authority_, *entries};
            return plugin->invoke(call, reply);
        });
        return;
    }

    // One of the application's own commands: judged only for a foreign page (or when the
    // table had a manifest for them, which the console's does not).
    if (!caller.origin.local || authority_.app_manifest()) {
        if (!authority_.resolve(cmd, caller.window_label, caller.webview_label, caller.origin)) {
            reply.reject(not_allowed_text(cmd));
            return;
        }
    }
    hand_over(cmd, reply, [&] {
        // `reply` stays held here, so a handler that declines cannot settle it by dropping.
        return handler_ != nullptr &&
               handler_(commands::Invocation{cmd, std::move(message.args), reply});
    });
}

}  // namespace vorn::shell
