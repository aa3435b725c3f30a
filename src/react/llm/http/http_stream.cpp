/*
 * Reads a Transfer's event channel: first the head, then body pieces until an event that is not a
 * piece. An error, a channel failure or an over-limit read calls release, which abandons the
 * transfer and drops the pointer, and so does reaching the end. After that, next reports end of
 * body. Destruction and move assignment also release.
 */
#include "react/llm/http/http_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "react/llm/http/transfer.hpp"

namespace velm::http {
namespace {

HttpError cancelled() { return {HttpErrorKind::Cancelled, "the request was cancelled"}; }

}  // namespace

HttpStream::HttpStream(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

// The current transfer is abandoned before the other's is taken, so a stream that is assigned over
// stops its exchange. The moved-from shared_ptr is left null, so the other stream's destructor
// does nothing.
HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
  if (this != &other) {
    release();
    transfer_ = std::move(other.transfer_);
    head_ = std::move(other.head_);
  }
  return *this;
}

HttpStream::~HttpStream() { release(); }

void HttpStream::release() {
  // Only a transfer that is still held is abandoned, so a call after a move or an earlier release
  // does nothing.
  if (transfer_) transfer_->abandon();
  transfer_.reset();
}

boost::asio::awaitable<Result<void, HttpError>> HttpStream::read_head() {
  // A failed receive, such as a cancelled wait, is reported as Cancelled and stops the exchange.
  auto [ec, event] = co_await transfer_->events().async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) {
    release();
    co_return err(cancelled());
  }
  if (auto* error = std::get_if<HttpError>(&event)) {
    release();
    co_return err(std::move(*error));
  }
  // After a head, the transfer stays held so that next can read the body.
  head_ = std::get<HttpHead>(std::move(event));
  co_return Result<void, HttpError>{};
}

boost::asio::awaitable<Result<std::optional<std::string>, HttpError>> HttpStream::next() {
  // Once released, whether after the end, an error or a move, every further call yields end of
  // body rather than an error.
  if (!transfer_) co_return std::optional<std::string>{};
  auto [ec, event] = co_await transfer_->events().async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) {
    release();
    co_return err(cancelled());
  }
  if (auto* piece = std::get_if<std::string>(&event)) co_return std::optional<std::string>(std::move(*piece));
  // Any event that is not a piece ends the exchange, so the transfer is released before the error
  // or the end is returned.
  release();
  if (auto* error = std::get_if<HttpError>(&event)) co_return err(std::move(*error));
  co_return std::optional<std::string>{};
}

boost::asio::awaitable<Result<std::string, HttpError>> HttpStream::read_all(std::optional<std::size_t> limit) {
  std::string body;
  for (;;) {
    auto piece = co_await next();
    if (!piece) co_return err(std::move(piece).error());
    if (!*piece) co_return body;
    // The limit is checked before appending and is inclusive. With a limit of 10 and 8 bytes
    // gathered, a 2-byte piece passes, but a 3-byte piece fails at 11.
    if (limit && body.size() + (*piece)->size() > *limit) {
      release();
      co_return err(HttpError{HttpErrorKind::TooLarge, fmt::format("the body passed {} bytes", *limit)});
    }
    body += **piece;
  }
}

}  // namespace velm::http
