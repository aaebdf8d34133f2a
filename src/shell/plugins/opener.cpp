/*
 * open_url checks its argument, the URL's form and the plugin-wide scope taken from the call's
 * authority, then passes the URL to the UrlLauncher and settles the reply with null or the
 * launcher's error. Separately, page_script gives the web view the link-click script only when the
 * plugin was built with it on. The script posts the same open_url command, so the URLs it sends
 * face the same checks as any other call.
 */
#include "plugins/opener.hpp"

#include <string>
#include <utility>

#include "vorn/commands/args.hpp"

using vorn::base::err;
using vorn::base::Result;
using namespace vorn::client;

namespace vorn::shell {
namespace {

// Runs at the start of every page. The non-writable __vornLinkClicks flag keeps a second run in
// the same window from adding the listener again. The click's default action is cancelled only
// after every check has passed, so all other clicks navigate as usual, and a rejected postMessage
// is swallowed.
constexpr std::string_view kLinkClickScript = R"js((function () {
  'use strict';
  if (window.__vornLinkClicks) return;
  Object.defineProperty(window, '__vornLinkClicks', { value: true });
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.tagName === 'string' && node.tagName.toUpperCase() === 'A') {
        link = node;
        break;
      }
    }
    if (!link) return;
    var href = typeof link.href === 'string' ? link.href : (link.href && link.href.baseVal);
    if (!href) return;
    var target = typeof link.target === 'string' ? link.target : (link.target && link.target.baseVal);
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try { url = new URL(href, document.baseURI); } catch (e) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    var ipc = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (!ipc) return;
    event.preventDefault();
    Promise.resolve(ipc.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } }))
      .catch(function () {});
  });
})();
)js";

bool well_formed(std::string_view url) {
    if (url.empty()) return false;
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

bool any_url_matches(const std::vector<Json>& values, std::string_view url) {
    for (const Json& v : values) {
        // Scope entries that are not objects with a string url are ignored.
        if (!v.is_object()) continue;
        auto it = v.find("url");
        if (it == v.end() || !it->is_string()) continue;
        // A pattern that does not compile is skipped rather than counted as a match.
        auto pattern = GlobPattern::compile(it->get_ref<const std::string&>());
        if (pattern && pattern->matches(url)) return true;
    }
    return false;
}

class OpenerPlugin final : public Plugin {
  public:
    OpenerPlugin(UrlLauncher& launcher, bool script_on)
        : launcher_(launcher), script_on_(script_on) {}
    std::string_view name() const override { return "opener"; }
    std::string_view page_script() const override {
        return script_on_ ? kLinkClickScript : std::string_view();
    }

    bool invoke(const PluginCall& call, const commands::Reply& reply) override {
        if (call.command != "open_url") return false;
        auto url = read_url(call);
        // A bad argument settles the reply as rejected, yet true is returned because the command
        // itself exists.
        if (!url) {
            reply.reject(std::move(url).error());
            return true;
        }
        auto opened = launcher_.open_with_default_handler(*url);
        if (!opened) {
            reply.reject(opened.error());
        } else {
            reply.resolve("null");
        }
        return true;
    }

  private:
    // The address to open: a string, well formed and within the opener's scope.
    Result<std::string> read_url(const PluginCall& call) const {
        auto args = commands::ObjectArguments::of(call.command, call.args, "url");
        if (!args) return err(std::move(args).error());
        auto url = args->text("url");
        if (!url) return url;
        // Choosing another handler is not offered, so a with argument that has reports is refused.
        if (args->has("with")) {
            return err(args->invalid("with", "only the desktop's default handler is used"));
        }
        if (!well_formed(*url)) return err(args->invalid("url", "the URL is not well formed"));
        // A missing plugin scope (null) puts every URL outside it.
        if (!url_in_scope(call.authority.plugin_scope(name()), *url)) {
            return err(args->invalid("url", "the URL is outside the opener's scope"));
        }
        return url;
    }

    UrlLauncher& launcher_;
    bool script_on_;
};

}  // namespace

std::string_view link_click_script() {
    return kLinkClickScript;
}

bool url_in_scope(const ScopeValues* scope, std::string_view url) {
    if (scope == nullptr) return false;
    // Deny wins: a URL matching both an allowed and a denied pattern is out of scope, and with no
    // allowed pattern nothing is in scope.
    return any_url_matches(scope->allow, url) && !any_url_matches(scope->deny, url);
}

std::unique_ptr<Plugin> make_opener_plugin(UrlLauncher& launcher, bool link_click_script_on) {
    return std::make_unique<OpenerPlugin>(launcher, link_click_script_on);
}

}  // namespace vorn::shell
