#include "react/llm/http/http_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "react/llm/http/transfer.hpp"

namespace velm::http {
namespace {

HttpError cancelled() { return {HttpErrorKind::Cancelled, "the request was cancelled"}; }

}  // namespace

HttpStream::HttpStream(std::shared_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}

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
  if (transfer_) transfer_->abandon();
  transfer_.reset();
}

boost::asio::awaitable<Result<void, HttpError>> HttpStream::read_head() {
  auto [ec, event] = co_await transfer_->events().async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) {
    release();
    co_return err(cancelled());
  }
  if (auto* error = std::get_if<HttpError>(&event)) {
    release();
    co_return err(std::move(*error));
  }
  head_ = std::get<HttpHead>(std::move(event));
  co_return Result<void, HttpError>{};
}

boost::asio::awaitable<Result<std::optional<std::string>, HttpError>> HttpStream::next() {
  if (!transfer_) co_return std::optional<std::string>{};
  auto [ec, event] = co_await transfer_->events().async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) {
    release();
    co_return err(cancelled());
  }
  if (auto* piece = std::get_if<std::string>(&event)) co_return std::optional<std::string>(std::move(*piece));
  release();
  if (auto* error = std::get_if<HttpError>(&event)) co_return err(std::move(*error));
  co_return std::optional<std::string>{};
}

}  // namespace velm::http
