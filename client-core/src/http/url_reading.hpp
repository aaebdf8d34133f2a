#pragma once
// The one reader of URLs in the client: libcurl's own parser. libcurl is what connects and
// sends, so every check made on a URL (its scheme, its host, the key of a pooled connection)
// must speak of the URL exactly as libcurl reads it: a URL read two ways could pass one check
// and reach another server.
#include <curl/curl.h>

#include <string>

#include "vorn/base/result.hpp"
#include "vorn/client/url.hpp"

namespace vorn::client {

struct UrlReading {
    std::string text;        // the whole URL as libcurl writes it back
    ParsedUrl parts;         // the scheme in lower case; the host as libcurl reads it (case kept)
    bool user_info = false;  // it names a user, a password or both ("u@", ":p@", or "@" alone)
};

struct UrlReadError {
    CURLUcode code = CURLUE_OK;
    bool in_base = false;  // the base did not parse, not the text
};

// Reads `text` as an absolute URL, or, with `base`, as a reference resolved against `base`.
// `text` holds no NUL byte (libcurl reads C strings). `flags` are libcurl's CURLU_* flags.
// With `default_port`, a URL that names no port gets its scheme's own.
base::Result<UrlReading, UrlReadError> read_url(const std::string& text, const std::string* base,
                                                unsigned int flags, bool default_port);

}  // namespace vorn::client
