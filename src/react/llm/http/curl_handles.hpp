// Owners of libcurl's C handles: each deleter is named once, and the owners are move-only.
#pragma once

#include <memory>

#include <curl/curl.h>

#include "common/c_handle.hpp"

namespace velm::http {

using EasyHandle = CHandle<CURL, curl_easy_cleanup>;
using MultiHandle = CHandle<CURLM, curl_multi_cleanup>;
using HeaderList = CHandle<curl_slist, curl_slist_free_all>;
using UrlHandle = CHandle<CURLU, curl_url_cleanup>;

}  // namespace velm::http
