/*
 * Builds and recognises URLs of the shell's own asset origin, and from them decides a page's
 * caller origin and which subframe loads and navigations are allowed.
 */
#include "protocol.hpp"

#include "vorn/base/text.hpp"
#include "vorn/client/url.hpp"

using vorn::base::ascii_lower;
using namespace vorn::client;

namespace vorn::shell {

std::string asset_url(std::string_view relative) {
    if (relative.starts_with('/')) relative.remove_prefix(1);
    std::string url(kAssetScheme);
    url.append("://").append(kAssetHost).append("/").append(relative);
    return url;
}

bool is_asset_origin(std::string_view url) {
    auto parsed = parse_url(url);
    // Scheme and host must equal the asset constants as parse_url returns them, and any explicit
    // port disqualifies the URL.
    return parsed && parsed->scheme == kAssetScheme && parsed->host == kAssetHost && !parsed->port;
}

CallerOrigin origin_of_page(std::string_view page_url) {
    if (is_asset_origin(page_url)) return CallerOrigin::local_page();
    return CallerOrigin::remote(std::string(page_url));
}

bool subframe_may_load(std::string_view url) {
    if (url == "about:blank" || url == "about:srcdoc") return true;
    // A blob URL is judged by the URL that follows "blob:".
    if (url.starts_with("blob:")) url.remove_prefix(5);
    return is_asset_origin(url);
}

bool may_navigate_to(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && static_cast<unsigned char>(url[i]) <= ' ') ++i;
    std::string scheme;
    for (; i < url.size() && url[i] != ':' && scheme.size() < 16; ++i) {
        scheme += ascii_lower(url[i]);
    }
    return scheme != "file";
}

}  // namespace vorn::shell
