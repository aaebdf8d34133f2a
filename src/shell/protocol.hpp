#pragma once
// The shell's own asset protocol: the origin of every page the shell serves itself.
#include <string>
#include <string_view>

#include "acl.hpp"

namespace vorn::shell {

inline constexpr std::string_view kAssetScheme = "vorn-admin";
inline constexpr std::string_view kAssetHost = "localhost";

// "vorn-admin://localhost/" followed by `relative` (without its leading "/", if any).
std::string asset_url(std::string_view relative);

// True when `url` has exactly the asset protocol's origin (no port).
bool is_asset_origin(std::string_view url);

// Local for a page of the asset protocol, remote (with the URL) for anything else.
CallerOrigin origin_of_page(std::string_view page_url);

// Whether a subframe may load `url`: only pages of the asset protocol (a blob of it included)
// and the empty documents about:blank and about:srcdoc.
bool subframe_may_load(std::string_view url);

// Whether the web view may navigate to `url` at all: never to local files (a file dropped on the
// window, for one), which the shell has no business showing.
bool may_navigate_to(std::string_view url);

}  // namespace vorn::shell
