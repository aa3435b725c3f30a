/*
 * Drives every transfer through one libcurl multi handle with Asio. libcurl's socket callback
 * tells on_socket which descriptors to watch, and wait arms one async_wait per direction. A ready
 * socket goes back to libcurl through act, which then collects finished transfers and gives each
 * its result code through Transfer::on_done. libcurl's timer callback arms the one steady timer,
 * which also ends in act. The descriptors and the timer are built on the one strand, so their
 * handlers run there, and transfers_ keeps each Transfer alive while libcurl holds its easy
 * handle.
 */
#include "react/llm/http/curl_multi.hpp"

#include <new>

#include "logging/log.hpp"
#include "react/llm/http/transfer.hpp"

namespace velm::http {
namespace {

constexpr const char* kTarget = "react::llm::http";

}  // namespace

// A socket libcurl asked us to watch. The descriptor never owns it: libcurl closes it, after
// telling us to stop watching.
struct CurlMulti::SocketWatch {
  // The descriptor is built with the strand as its executor, so its wait handlers run on the
  // strand.
  SocketWatch(const Strand& strand, curl_socket_t s) : descriptor(strand), socket(s) {}

  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int wanted = 0;  // CURL_POLL_IN and CURL_POLL_OUT bits
  // One flag per direction, with index 0 for read and 1 for write, so a repeated request for the
  // same direction does not stack a second async_wait.
  bool waiting[2] = {false, false};
  // Set when libcurl drops the socket, so a handler that is already queued sees the watch is dead
  // even though its shared_ptr keeps it alive.
  bool removed = false;
};

CurlMulti& CurlMulti::shared() {
  // A function-local static, so initialisation happens once even under concurrent first calls, and
  // curl_global_init runs before the multi handle exists. The object is never deleted.
  static CurlMulti* multi = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return new CurlMulti(Runtime::instance());
  }();
  return *multi;
}

CurlMulti::CurlMulti(Runtime& runtime)
    : strand_(runtime.make_strand()), multi_(curl_multi_init()), timer_(strand_) {
  // A null multi handle is reported as std::bad_alloc.
  if (!multi_) throw std::bad_alloc();
  // Both callbacks receive this as their user data, and the static trampolines cast it back.
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &CurlMulti::socket_callback);
  curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &CurlMulti::timer_callback);
  curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
}

bool CurlMulti::add(CURL* easy, std::shared_ptr<Transfer> transfer) {
  // The map entry is added only after libcurl accepts the handle, so a refused handle leaves no
  // Transfer behind.
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) return false;
  transfers_.emplace(easy, std::move(transfer));
  return true;
}

void CurlMulti::remove(CURL* easy) {
  // Erasing first means a handle the map does not hold, including one that collect_done already
  // took out, is never passed to curl_multi_remove_handle twice.
  if (transfers_.erase(easy) == 0) return;
  curl_multi_remove_handle(multi_.get(), easy);
}

// Always returns 0, which libcurl reads as success.
int CurlMulti::socket_callback(CURL*, curl_socket_t socket, int what, void* self, void*) noexcept {
  static_cast<CurlMulti*>(self)->on_socket(socket, what);
  return 0;
}

int CurlMulti::timer_callback(CURLM*, long timeout_ms, void* self) noexcept {
  static_cast<CurlMulti*>(self)->on_timer(timeout_ms);
  return 0;
}

void CurlMulti::on_socket(curl_socket_t socket, int what) {
  if (what == CURL_POLL_REMOVE) {
    auto it = sockets_.find(socket);
    if (it == sockets_.end()) return;
    // Set before release so that aborted or already-queued handlers return without calling libcurl
    // for a socket it has given up.
    it->second->removed = true;
    it->second->descriptor.release();  // ends pending waits; the socket stays open for libcurl
    sockets_.erase(it);
    return;
  }
  // For a new socket, operator[] inserts an empty pointer, which is filled below or erased if
  // assign fails.
  auto& watch = sockets_[socket];
  if (!watch) {
    watch = std::make_shared<SocketWatch>(strand_, socket);
    boost::system::error_code ec;
    watch->descriptor.assign(socket, ec);
    if (ec) {
      VELM_WARN(kTarget, "cannot watch socket {}: {}", socket, ec.message());
      sockets_.erase(socket);
      return;
    }
  }
  // wanted replaces the previous interest. A direction that is dropped from it is not cancelled
  // here, but its handler will not re-arm after it fires.
  watch->wanted = what;
  if (what & CURL_POLL_IN) wait(watch, Direction::In);
  if (what & CURL_POLL_OUT) wait(watch, Direction::Out);
}

void CurlMulti::wait(const std::shared_ptr<SocketWatch>& watch, Direction direction) {
  const int index = direction == Direction::In ? 0 : 1;
  if (watch->waiting[index]) return;
  watch->waiting[index] = true;
  const auto type = direction == Direction::In ? asio::posix::stream_descriptor::wait_read
                                               : asio::posix::stream_descriptor::wait_write;
  watch->descriptor.async_wait(type, [this, watch, direction, index](const boost::system::error_code& ec) {
    watch->waiting[index] = false;
    // Aborted waits come from the release on removal, and nothing is passed to libcurl for them.
    if (watch->removed || ec == asio::error::operation_aborted) return;
    const int ready = direction == Direction::In ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
    // An error on the wait is passed on as CURL_CSELECT_ERR together with the direction that was
    // waited on.
    act(watch->socket, ready | (ec ? CURL_CSELECT_ERR : 0));
    const int wanted = direction == Direction::In ? CURL_POLL_IN : CURL_POLL_OUT;
    // act may have made libcurl remove this socket or change its interest, so both are read again
    // before re-arming. With wanted IN|OUT, a read wake re-arms only the read wait.
    if (!watch->removed && (watch->wanted & wanted)) wait(watch, direction);
  });
}

void CurlMulti::on_timer(long timeout_ms) {
  // A negative timeout is libcurl's request to delete the timer.
  if (timeout_ms < 0) {
    timer_.cancel();
    return;
  }
  // libcurl must not be re-entered from its own callback: even a zero wait goes through the strand.
  timer_.expires_after(std::chrono::milliseconds(timeout_ms));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    // expires_after cancels any earlier wait, which then ends with an error and does nothing. Only
    // a real expiry tells libcurl, through CURL_SOCKET_TIMEOUT.
    if (!ec) act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void CurlMulti::act(curl_socket_t socket, int events) {
  int running = 0;
  // The running count goes unused, because finished transfers are found through the message queue.
  curl_multi_socket_action(multi_.get(), socket, events, &running);
  collect_done();
}

void CurlMulti::collect_done() {
  int left = 0;
  // Each message is returned once, so the loop drains everything that this action finished.
  while (CURLMsg* message = curl_multi_info_read(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode code = message->data.result;
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    // The Transfer is moved out before on_done, which keeps it alive through the call while a
    // later remove(easy) finds nothing and does nothing.
    auto transfer = std::move(it->second);
    transfers_.erase(it);
    curl_multi_remove_handle(multi_.get(), easy);
    transfer->on_done(code);
  }
}

}  // namespace velm::http
