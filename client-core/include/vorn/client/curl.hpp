#pragma once
// libcurl's easy handle and its one-time set-up, for the program's code outside the client that
// makes transfers of its own (the self-update service): one owner of each for the program.
#include <curl/curl.h>

#include "vorn/base/unique_handle.hpp"

namespace vorn::client {

using CurlEasy = base::UniqueHandle<CURL, curl_easy_cleanup>;

// curl_global_init, once per process, before the first handle.
void curl_init_once();

}  // namespace vorn::client
