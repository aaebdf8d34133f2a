#pragma once
// The `opener` plugin: opens a URL with the desktop's default handler, within the URL patterns
// of its plugin-wide scope. Optionally injects the link-click script into every page.
#include <memory>
#include <string>
#include <string_view>

#include "plugin.hpp"
#include "vorn/base/result.hpp"

namespace vorn::shell {

class UrlLauncher {
  public:
    virtual ~UrlLauncher() = default;
    // Hands the URL to the desktop's default handler; never through a shell command line.
    virtual base::Result<base::Unit> open_with_default_handler(const std::string& url) = 0;
};

// The script: a primary-button click without Meta or Alt, not already handled, on a link whose
// target is "_blank" or with Ctrl or Shift held, to an http, https, mailto or tel address, is
// cancelled and sent to `plugin:opener|open_url`.
std::string_view link_click_script();

// `open_url` ({"url": string, "with": absent or null}). `reveal_item_in_dir` is not implemented.
std::unique_ptr<Plugin> make_opener_plugin(UrlLauncher& launcher, bool link_click_script_on);

// True when `url` matches an allowed `url` pattern of the scope and no denied one.
bool url_in_scope(const ScopeValues* scope, std::string_view url);

}  // namespace vorn::shell
