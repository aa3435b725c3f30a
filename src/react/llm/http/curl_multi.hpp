// The one libcurl multi handle of the runtime. libcurl says which sockets to watch and when to
// wake it; stream descriptors and a timer on one strand of the shared runtime do the watching,
// so any number of transfers run without a thread each and libcurl is never entered from two
// threads at once.
#pragma once

#include <memory>
#include <unordered_map>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/runtime.hpp"
#include "react/llm/http/curl_handles.hpp"

namespace velm::http {

class Transfer;

class CurlMulti {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;

  // Created with the runtime's first HTTP request; never destroyed, like the runtime.
  static CurlMulti& shared();

  const Strand& strand() const { return strand_; }

  // On the strand only.
  bool add(CURL* easy, std::shared_ptr<Transfer> transfer);  // false: libcurl refused it
  void remove(CURL* easy);  // does nothing for a handle the multi does not hold

 private:
  struct SocketWatch;
  enum class Direction { In, Out };

  explicit CurlMulti(Runtime& runtime);

  static int socket_callback(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data) noexcept;
  static int timer_callback(CURLM* multi, long timeout_ms, void* self) noexcept;

  void on_socket(curl_socket_t socket, int what);
  void on_timer(long timeout_ms);
  void wait(const std::shared_ptr<SocketWatch>& watch, Direction direction);
  void act(curl_socket_t socket, int events);
  void collect_done();

  Strand strand_;
  MultiHandle multi_;
  asio::steady_timer timer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
};

}  // namespace velm::http
