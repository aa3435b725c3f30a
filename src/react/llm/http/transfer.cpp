/*
 * Drives one HTTP exchange on the multi's strand. start() posts open(), which checks and prepares
 * the easy handle, points libcurl's header and write callbacks at this object and hands the handle
 * to the multi. Header lines collect until the blank line of a final response, which sends the
 * head event, and body pieces go to the bounded channel. When the channel is full, one piece waits
 * in async_send and libcurl is paused. The exchange ends through on_done, an idle timeout or
 * abandon(), where end() and stop() detach the handle, and each handler posted or awaited here
 * holds a shared_ptr to the transfer.
 */
#include "react/llm/http/transfer.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "logging/log.hpp"
#include "react/llm/http/curl_error_kind.hpp"
#include "react/llm/http/curl_multi.hpp"
#include "react/llm/http/easy_setup.hpp"
#include "react/llm/http/request_check.hpp"
#include "react/llm/http/secret_text.hpp"

namespace velm::http {
namespace {

// Log target for every trace in this file.
constexpr const char* kTarget = "react::llm::http";

// Used for traces only; the final return covers a value outside the enum's three cases.
std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Delete: return "DELETE";
  }
  return "POST";
}

// Strips spaces, tabs and line ends from both ends, and an all-blank line gives an empty view,
// which on_header reads as the end of a header block. Example: " x: 1\r\n" becomes "x: 1".
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Constructed minus destroyed transfers across the process; relaxed order is enough because the
// value is only read as a count and orders no other memory.
std::atomic<std::size_t> live_transfers{0};

}  // namespace

// The channel and the idle timer run on the multi's strand, so their handlers never run alongside
// this object's other strand work.
Transfer::Transfer(CurlMulti& multi, HttpRequest request, HttpClientSettings settings)
    : multi_(multi),
      request_(std::move(request)),
      settings_(std::move(settings)),
      events_(multi.strand(), kEventCapacity),
      idle_timer_(multi.strand()) {
  live_transfers.fetch_add(1, std::memory_order_relaxed);
}

Transfer::~Transfer() { live_transfers.fetch_sub(1, std::memory_order_relaxed); }

std::size_t Transfer::live_count() noexcept { return live_transfers.load(std::memory_order_relaxed); }

// Posting to the strand lets any thread call start(); the captured shared_ptr keeps the transfer
// alive until open() runs.
void Transfer::start() {
  asio::post(multi_.strand(), [self = shared_from_this()] { self->open(); });
}

// stop() detaches the easy handle first so no more pieces arrive, then release_events() cancels
// parked sends and closes the channel.
void Transfer::abandon() {
  asio::post(multi_.strand(), [self = shared_from_this()] {
    self->stop();
    self->release_events();
  });
}

// A piece or last event waiting for room holds the transfer through its handler. Boost 1.81's
// close() leaves such senders waiting (and a cancel() after the close takes them for
// receivers), so they are cancelled first; on the strand, no send can begin in between.
void Transfer::release_events() {
  events_.cancel();
  events_.close();
}

// Each refusal before the handle reaches the multi goes out through end(), so the reader gets an
// error event rather than silence.
void Transfer::open() {
  VELM_TRACE(kTarget, "{} {} [{}]", method_name(request_.method), loggable_url(request_.url),
             loggable(request_.headers));
  if (auto refused = check_request(request_)) return end(std::move(*refused));
  auto prepared = prepare_easy(request_, settings_);
  if (!prepared) return end(std::move(prepared).error());
  easy_ = std::move(prepared->easy);
  header_list_ = std::move(prepared->headers);
  // The callbacks receive this raw pointer as their user data; a shared_ptr to the transfer is
  // handed to multi_.add along with the handle below.
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(easy_.get(), CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  curl_easy_setopt(easy_.get(), CURLOPT_WRITEDATA, this);
  // On failure libcurl writes its detailed message here, and curl_error() prefers it to the
  // generic code text whenever its first byte is set.
  curl_easy_setopt(easy_.get(), CURLOPT_ERRORBUFFER, error_text_);
  // The idle clock starts when the handle is added, so a server that never answers also times out.
  last_activity_ = std::chrono::steady_clock::now();
  if (!multi_.add(easy_.get(), shared_from_this()))
    return end(HttpError{HttpErrorKind::Other, "libcurl refused the transfer"});
  watch_idle();
}

// libcurl's static callback form: size * count is the byte count, and returning any other count
// aborts the transfer.
size_t Transfer::header_callback(char* data, size_t size, size_t count, void* self) noexcept {
  return static_cast<Transfer*>(self)->on_header(std::string_view(data, size * count));
}

size_t Transfer::write_callback(char* data, size_t size, size_t count, void* self) noexcept {
  return static_cast<Transfer*>(self)->on_body(data, size * count);
}

// Every header line counts as activity; after the head has gone out, later lines (trailers) are
// consumed unread.
size_t Transfer::on_header(std::string_view line) {
  last_activity_ = std::chrono::steady_clock::now();
  if (head_sent_) return line.size();  // trailers
  // A status line starts each response, interim 1xx ones included, so headers gathered so far are
  // discarded.
  if (line.starts_with("HTTP/")) {
    headers_.clear();  // a new response: interim ones (1xx) are dropped
    return line.size();
  }
  // The blank line closes a header block, and only a status of 200 or more sends the head.
  // Example: a 100 block then a 200 block sends one head carrying only the 200's headers.
  if (trimmed(line).empty()) {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) deliver_head();
    return line.size();
  }
  // A line opening with space or tab extends the previous header; with no previous header it falls
  // through to the colon search.
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().value += ' ';
    headers_.back().value += trimmed(line);  // folded continuation line
    return line.size();
  }
  // Lines without a colon are dropped, and name and value are trimmed, so "Content-Type:
  // text/plain\r\n" gives (Content-Type, text/plain).
  const auto colon = line.find(':');
  if (colon != std::string_view::npos)
    headers_.push_back({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
  return line.size();
}

// Sending the head here, if it has not gone out yet, puts it before any body piece in the channel.
size_t Transfer::on_body(const char* data, size_t size) {
  last_activity_ = std::chrono::steady_clock::now();
  if (!head_sent_) deliver_head();
  // libcurl keeps a refused piece and hands it over again once unpaused.
  if (held_back_) return CURL_WRITEFUNC_PAUSE;
  // The piece is copied into the event because libcurl may reuse its buffer once the callback
  // returns.
  if (events_.try_send(boost::system::error_code{}, TransferEvent(std::string(data, size)))) return size;
  // Full: this piece waits for room in the channel; later ones wait inside libcurl.
  held_back_ = true;
  // Returning size accepts this piece, which stays parked in async_send, and held_back_ makes
  // every later call return the pause code until on_room.
  events_.async_send(boost::system::error_code{}, TransferEvent(std::string(data, size)),
                     asio::bind_executor(multi_.strand(), [self = shared_from_this()](boost::system::error_code ec) {
                       self->on_room(ec);
                     }));
  return size;
}

// Runs once the parked piece enters the channel or its send is cancelled; only a successful send
// with the handle still attached resumes libcurl, which then redelivers the piece it was refused.
void Transfer::on_room(const boost::system::error_code& ec) {
  held_back_ = false;
  last_activity_ = std::chrono::steady_clock::now();
  if (!ec && easy_) curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
}

// headers_ is moved into the event, and head_sent_ is checked by on_header, on_body and on_done,
// so at most one head goes out.
void Transfer::deliver_head() {
  head_sent_ = true;
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  events_.try_send(boost::system::error_code{}, TransferEvent(HttpHead{static_cast<int>(status), std::move(headers_)}));
}

// A libcurl failure skips the head; a success sends it if no header block completed it, then the
// end marker.
void Transfer::on_done(CURLcode code) {
  if (code != CURLE_OK) return end(curl_error(code));
  if (!head_sent_) deliver_head();
  end(BodyEnd{});
}

// The proxy's CONNECT answer lets error_kind_of tell proxy refusals apart; the detail has the
// URL's user part and query pieces blanked, as libcurl text may quote the URL.
HttpError Transfer::curl_error(CURLcode code) const {
  long proxy_status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_HTTP_CONNECTCODE, &proxy_status);
  std::string detail = error_text_[0] ? error_text_ : curl_easy_strerror(code);
  return {error_kind_of(code, proxy_status), without_url_secrets(std::move(detail), request_.url)};
}

void Transfer::end(TransferEvent last) {
  // Only failures are logged; the URL goes through loggable_url and the message through the
  // error's display form.
  if (const auto* error = std::get_if<HttpError>(&last))
    VELM_TRACE(kTarget, "{} {} failed ({}): {}", method_name(request_.method), loggable_url(request_.url),
               kind_name(error->kind), error->display());
  stop();
  // Waits behind any piece still held back, so the reader sees everything in order.
  events_.async_send(boost::system::error_code{}, std::move(last),
                     asio::bind_executor(multi_.strand(), [self = shared_from_this()](boost::system::error_code) {}));
}

// The handle's presence marks a running exchange, so a second stop(), from end after abandon or
// the reverse, does nothing. The handle is removed from the multi before it is reset.
void Transfer::stop() {
  if (!easy_) return;
  multi_.remove(easy_.get());
  easy_.reset();
  header_list_.reset();
  idle_timer_.cancel();
}

// Without an idle timeout no timer is armed; the deadline counts from the last activity, so each
// wait covers only the remaining quiet time.
void Transfer::watch_idle() {
  if (!request_.timeouts.idle) return;
  idle_timer_.expires_at(last_activity_ + *request_.timeouts.idle);
  idle_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) { self->on_idle_check(ec); });
}

// Cancellation by stop() or a detached handle ends the watch. Example with a 30000 ms timeout:
// activity 10 s before the check re-arms for 20 s, while 30 s of silence ends with a Timeout
// error.
void Transfer::on_idle_check(const boost::system::error_code& ec) {
  if (ec || !easy_) return;
  const auto now = std::chrono::steady_clock::now();
  if (held_back_) last_activity_ = now;  // waiting for the reader is not idleness
  if (now - last_activity_ < *request_.timeouts.idle) return watch_idle();
  end(HttpError{HttpErrorKind::Timeout, fmt::format("no data received for {} ms", request_.timeouts.idle->count())});
}

}  // namespace velm::http
