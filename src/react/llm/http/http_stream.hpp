// A reply whose head has arrived and whose body is read piece by piece. Dropping the stream
// stops the exchange.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "react/llm/http/http_error.hpp"
#include "react/llm/http/http_response.hpp"

namespace velm::http {

class Transfer;

class HttpStream {
 public:
  HttpStream(HttpStream&& other) noexcept = default;
  HttpStream& operator=(HttpStream&& other) noexcept;
  ~HttpStream();

  const HttpHead& head() const { return head_; }
  int status() const { return head_.status; }

  // The next piece of the body as it arrived, none at its end, or the failure that broke it.
  // Cancelling the awaiting coroutine gives a Cancelled error and stops the exchange.
  boost::asio::awaitable<Result<std::optional<std::string>, HttpError>> next();

  // The rest of the body, gathered. Past `limit` bytes the read stops and fails with TooLarge,
  // however much more the server would send.
  boost::asio::awaitable<Result<std::string, HttpError>> read_all(std::optional<std::size_t> limit);

 private:
  friend class HttpClient;
  explicit HttpStream(std::shared_ptr<Transfer> transfer);

  boost::asio::awaitable<Result<void, HttpError>> read_head();
  void release();

  std::shared_ptr<Transfer> transfer_;
  HttpHead head_;
};

}  // namespace velm::http
