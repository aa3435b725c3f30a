/*
 * Builds a libcurl easy handle for one HttpRequest. prepare_easy creates the handle and the header
 * list, then sets the URL, protocols, headers, method with body, time-outs and CA file through
 * Options. Options stops at the first option libcurl refuses, so one check at the end reports it.
 * The returned PreparedEasy owns both the handle and the list, and the handle keeps pointers into
 * that list and into the request.
 */
#include "react/llm/http/easy_setup.hpp"

#include <fmt/format.h>

namespace velm::http {
namespace {

// Remembers the first option libcurl refuses, so the set-up reads as a plain list.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}

  template <class V>
  Options& set(CURLoption option, V value) {
    // Once an option has failed, later sets are skipped, so failed() names the first refused
    // option rather than the last.
    if (failed_ == CURLE_OK) failed_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }
  CURLcode failed() const { return failed_; }

 private:
  CURL* easy_;
  CURLcode failed_ = CURLE_OK;
};

bool append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  // The grown list still contains the old nodes, so ownership is dropped without freeing before
  // the new head is taken. A plain reset would free nodes that are still in use.
  list.release();
  list.reset(grown);
  return true;
}

std::optional<HeaderList> header_list(const HttpRequest& request) {
  HeaderList list;
  bool ok = true;
  // "name;" is libcurl's way to send a field with an empty value.
  for (const auto& h : request.headers)
    ok = ok && append(list, h.value.empty() ? h.name + ";" : fmt::format("{}: {}", h.name, h.value));
  // libcurl would add these on its own: a wait for "100 Continue" and a form content type.
  ok = ok && append(list, "Expect:");
  // find_header ignores case, so a caller's content-type in any spelling keeps the empty
  // "Content-Type:" line out.
  if (request.method == HttpMethod::Post && !find_header(request.headers, "content-type"))
    ok = ok && append(list, "Content-Type:");
  // If an append fails partway, the partial list is freed when list goes out of scope.
  if (!ok) return std::nullopt;
  return list;
}

void set_method(Options& options, const HttpRequest& request) {
  switch (request.method) {
    case HttpMethod::Get:
      // GET returns before the body options, so no body is sent.
      options.set(CURLOPT_HTTPGET, 1L);
      return;
    case HttpMethod::Post:
      options.set(CURLOPT_POST, 1L);
      break;
    case HttpMethod::Delete:
      options.set(CURLOPT_CUSTOMREQUEST, "DELETE");
      // A DELETE with an empty body sends none, while one with a body sends it the way POST does.
      if (request.body.empty()) return;
      break;
  }
  // The size is set explicitly so libcurl does not measure the body with strlen, which means a
  // body holding zero bytes is still sent whole. For a 12-byte body the size is 12, and the data
  // pointer points into request.body.
  options.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()))
      .set(CURLOPT_POSTFIELDS, request.body.data());
}

void set_timeouts(Options& options, const HttpTimeouts& timeouts) {
  // A limit left unset keeps libcurl's own default. The idle limit is not applied here.
  if (timeouts.connect) options.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect->count()));
  if (timeouts.total) options.set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total->count()));
}

}  // namespace

Result<PreparedEasy, HttpError> prepare_easy(const HttpRequest& request, const HttpClientSettings& settings) {
  PreparedEasy prepared{EasyHandle(curl_easy_init()), {}};
  auto headers = header_list(request);
  // A null handle and a failed header append are both reported as Other, "out of memory".
  if (!prepared.easy || !headers) return err(HttpError{HttpErrorKind::Other, "out of memory"});
  prepared.headers = std::move(*headers);

  Options options(prepared.easy.get());
  // Only http and https may be used. NOSIGNAL keeps libcurl from using signals for its time-outs,
  // and SUPPRESS_CONNECT_HEADERS keeps a proxy's CONNECT reply out of the headers passed on.
  options.set(CURLOPT_URL, request.url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_HTTPHEADER, prepared.headers.get());
  set_method(options, request);
  set_timeouts(options, request.timeouts);
  if (settings.ca_file) options.set(CURLOPT_CAINFO, settings.ca_file->c_str());
  // This one check covers every option set above.
  if (options.failed() != CURLE_OK)
    return err(HttpError{HttpErrorKind::InvalidRequest,
                         fmt::format("request refused by libcurl: {}", curl_easy_strerror(options.failed()))});
  return prepared;
}

}  // namespace velm::http
