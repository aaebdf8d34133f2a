#pragma once
// Owners of libcurl's handles, and its one-time set-up, for the client's pieces that use it.
#include <curl/curl.h>

#include "vorn/base/unique_handle.hpp"
#include "vorn/client/curl.hpp"

namespace vorn::client {

using CurlMulti = base::UniqueHandle<CURLM, curl_multi_cleanup>;
using CurlShare = base::UniqueHandle<CURLSH, curl_share_cleanup>;
using CurlUrl = base::UniqueHandle<CURLU, curl_url_cleanup>;
using CurlList = base::UniqueHandle<curl_slist, curl_slist_free_all>;
using CurlText = base::UniqueHandle<char, curl_free>;

}  // namespace vorn::client
