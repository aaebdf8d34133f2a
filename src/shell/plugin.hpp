#pragma once
// Shell plugins: named services whose commands the page calls as "plugin:<name>|<command>".
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"
#include "vorn/commands/invocation.hpp"

namespace vorn::shell {

// One allowed call handed to a plugin.
struct PluginCall {
    std::string_view command;  // the part after "|"
    const client::Json& args;
    std::string_view window_label;
    std::string_view webview_label;
    const AccessAuthority& authority;
    std::span<const ResolvedEntry* const> entries;  // the entries that allowed the call
};

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;

    // Called once at start-up with the plugin's section of the configuration's plugin
    // settings (JSON null when there is none). An error stops start-up.
    virtual base::Result<base::Unit> initialise(const client::Json& section) {
        (void)section;
        return base::Unit{};
    }

    // A script the web view runs at the start of every page, or empty.
    virtual std::string_view page_script() const { return {}; }

    // Takes the call and settles `reply` (now or later) and returns true, or returns false
    // for a command this plugin does not implement (the caller answers "Command {} not found").
    virtual bool invoke(const PluginCall& call, const commands::Reply& reply) = 0;
};

// The ordered plugin list. Adding a plugin removes any plugin of the same name, then appends.
class PluginList {
  public:
    void add(std::unique_ptr<Plugin> plugin);
    Plugin* find(std::string_view name) const;
    std::vector<std::string_view> names() const;

    // Initialises each plugin in list order with settings[name] (null when absent); stops at
    // the first failure, whose text names the plugin.
    base::Result<base::Unit> initialise_all(const client::Json& plugin_settings);

    template <class F>
    void for_each(F&& f) const {
        for (const auto& p : plugins_) f(*p);
    }

  private:
    std::vector<std::unique_ptr<Plugin>> plugins_;
};

// Compact JSON text of a value, as the page receives it.
std::string reply_json(const client::Json& value);

}  // namespace vorn::shell
