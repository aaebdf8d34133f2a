/*
 * Keeps the shell's plugins in an owning vector, one per name, and hands each its configuration
 * section at start-up; reply_json turns values into the text the page receives.
 */
#include "plugin.hpp"

#include <algorithm>

using vorn::base::err;
using vorn::base::Result;
using vorn::base::Unit;
using namespace vorn::client;

namespace vorn::shell {

void PluginList::add(std::unique_ptr<Plugin> plugin) {
    const std::string_view name = plugin->name();
    // Any earlier plugin of this name is dropped, so a replacement moves to the end of the list
    // order and find never meets two.
    std::erase_if(plugins_, [&](const std::unique_ptr<Plugin>& p) { return p->name() == name; });
    plugins_.push_back(std::move(plugin));
}

Plugin* PluginList::find(std::string_view name) const {
    for (const auto& p : plugins_) {
        if (p->name() == name) return p.get();
    }
    return nullptr;
}

std::vector<std::string_view> PluginList::names() const {
    std::vector<std::string_view> out;
    for (const auto& p : plugins_) out.push_back(p->name());
    return out;
}

Result<Unit> PluginList::initialise_all(const Json& plugin_settings) {
    // Plugins without a section get this JSON null, and so does every plugin when the settings are
    // not an object.
    static const Json null_section;
    for (const auto& p : plugins_) {
        const Json* section = &null_section;
        if (plugin_settings.is_object()) {
            auto it = plugin_settings.find(std::string(p->name()));
            if (it != plugin_settings.end()) section = &*it;
        }
        auto r = p->initialise(*section);
        if (!r)
            return err("plugin `" + std::string(p->name()) +
                       "` failed to initialise: " + r.error());
    }
    return Unit{};
}

std::string reply_json(const Json& value) {
    // Compact output (indent -1) with non-ASCII text kept as is; invalid UTF-8 is replaced rather
    // than raising an error.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vorn::shell
