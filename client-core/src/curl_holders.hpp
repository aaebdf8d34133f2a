#pragma once
// Owners of libcurl's handles, and its one-time set-up, for the client's pieces that use it.
#include <curl/curl.h>

#include "vorn/client/curl.hpp"
#include "vorn/client/unique_handle.hpp"

namespace vorn::client {

using CurlShare = UniqueHandle<CURLSH, curl_share_cleanup>;
using CurlUrl = UniqueHandle<CURLU, curl_url_cleanup>;
using CurlList = UniqueHandle<curl_slist, curl_slist_free_all>;
using CurlText = UniqueHandle<char, curl_free>;

}  // namespace vorn::client
