#pragma once
// The access authority: which plugin commands a page may call, from which window and origin.
//
// The console grants one capability: the window `main`, for pages that the shell serves itself,
// may call the default command sets of the core modules, the URL opener, the process service
// and the self-update service, plus `plugin:window|set_size` — 101 commands, each with one
// local entry whose window pattern is "main". Nothing is denied; the URL opener has one
// plugin-wide scope (the URL patterns it may open).
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "glob.hpp"
#include "vorn/base/result.hpp"
#include "vorn/client/json.hpp"

namespace vorn::shell {

// The calling page's origin as the authority sees it: local for pages served through the
// shell's own asset protocol, remote (with the page's URL) for everything else.
struct CallerOrigin {
    bool local = false;
    std::string url;  // remote only

    static CallerOrigin local_page() { return {true, {}}; }
    static CallerOrigin remote(std::string page_url) { return {false, std::move(page_url)}; }
};

struct ResolvedEntry {
    bool local = true;                      // execution context
    std::optional<GlobPattern> remote_url;  // remote context only
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<std::size_t> command_scope;

    bool matches(std::string_view window, std::string_view webview,
                 const CallerOrigin& origin) const;
};

struct ScopeValues {
    std::vector<client::Json> allow;
    std::vector<client::Json> deny;
};

using CommandTable = std::map<std::string, std::vector<ResolvedEntry>, std::less<>>;

class AccessAuthority {
  public:
    AccessAuthority(CommandTable allowed, CommandTable denied,
                    std::map<std::string, ScopeValues, std::less<>> plugin_scopes,
                    bool app_manifest);

    // The entries that allow `command` (the full name as sent) for this caller, denied table
    // first. Nothing when the command is denied or no entry matches.
    std::optional<std::vector<const ResolvedEntry*>> resolve(std::string_view command,
                                                             std::string_view window,
                                                             std::string_view webview,
                                                             const CallerOrigin& origin) const;

    // The plugin-wide scope of `plugin`, or nullptr.
    const ScopeValues* plugin_scope(std::string_view plugin) const;

    // True when the application's own commands are judged by the table too.
    bool app_manifest() const { return app_manifest_; }

    std::size_t allowed_count() const { return allowed_.size(); }
    std::size_t denied_count() const { return denied_.size(); }

  private:
    CommandTable allowed_;
    CommandTable denied_;
    std::map<std::string, ScopeValues, std::less<>> plugin_scopes_;
    bool app_manifest_ = false;
};

// The plugin commands of the console's capability, as "plugin:<plugin>|<command>", grouped by
// plugin in ascending order.
std::span<const std::string_view> console_allowed_commands();

// The label of the console's one window, and of its web view.
inline constexpr std::string_view kMainWindowLabel = "main";

// Builds the console's authority. Fails only when a window pattern does not compile.
base::Result<AccessAuthority> build_console_authority(
    std::string_view window_pattern = kMainWindowLabel);

// "Command {} not allowed by ACL" and "Command {} not found".
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace vorn::shell
