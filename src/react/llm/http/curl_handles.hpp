// Owners of libcurl's C handles: each deleter is named once, and the owners are move-only.
#pragma once

#include <memory>

#include <curl/curl.h>

namespace velm::http {

template <auto Fn>
struct CurlDrop {
  void operator()(auto* p) const noexcept { Fn(p); }
};

using EasyHandle = std::unique_ptr<CURL, CurlDrop<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CurlDrop<curl_multi_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlDrop<curl_slist_free_all>>;
using UrlHandle = std::unique_ptr<CURLU, CurlDrop<curl_url_cleanup>>;

}  // namespace velm::http
