// One exchange on the shared multi handle. libcurl's callbacks turn what arrives into events
// on a bounded channel: the head, body pieces, then the end or an error. A full channel holds
// libcurl back until the reader makes room, so a slow reader never makes the body pile up.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/runtime.hpp"
#include "react/llm/http/curl_handles.hpp"
#include "react/llm/http/http_client_settings.hpp"
#include "react/llm/http/http_error.hpp"
#include "react/llm/http/http_request.hpp"
#include "react/llm/http/http_response.hpp"

namespace velm::http {

class CurlMulti;

struct BodyEnd {};
using TransferEvent = std::variant<HttpHead, std::string, BodyEnd, HttpError>;
using TransferEvents = asio::experimental::concurrent_channel<void(boost::system::error_code, TransferEvent)>;

class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  // Events waiting at most: the head, body pieces and the last event.
  static constexpr std::size_t kEventCapacity = 16;

  Transfer(CurlMulti& multi, HttpRequest request, HttpClientSettings settings);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Transfers not yet freed, in the whole process: what an abandoned exchange leaves behind shows here.
  static std::size_t live_count() noexcept;

  TransferEvents& events() { return events_; }

  // Any thread. start() begins the exchange; abandon() says the reader is gone, so the
  // exchange stops and nothing more is delivered.
  void start();
  void abandon();

  // On the multi's strand, once libcurl has finished the exchange and the multi let it go.
  void on_done(CURLcode code);

 private:
  static size_t header_callback(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t write_callback(char* data, size_t size, size_t count, void* self) noexcept;

  void open();
  size_t on_header(std::string_view line);
  size_t on_body(const char* data, size_t size);
  void deliver_head();
  void end(TransferEvent last);
  void stop();
  void release_events();
  void on_room(const boost::system::error_code& ec);
  void watch_idle();
  void on_idle_check(const boost::system::error_code& ec);
  HttpError curl_error(CURLcode code) const;

  CurlMulti& multi_;
  const HttpRequest request_;
  const HttpClientSettings settings_;
  TransferEvents events_;

  // The rest is touched on the strand only.
  asio::steady_timer idle_timer_;
  EasyHandle easy_;
  HeaderList header_list_;
  char error_text_[CURL_ERROR_SIZE] = {};
  HttpHeaders headers_;
  bool head_sent_ = false;
  bool held_back_ = false;  // a piece waits for room; libcurl is paused meanwhile
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace velm::http
