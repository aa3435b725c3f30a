/*
 * Opens exchanges on the shared multi handle. stream starts a Transfer, waits for the head and
 * returns the stream. request builds on stream and gathers the whole body within the request's own
 * limit.
 */
#include "react/llm/http/http_client.hpp"

#include "react/llm/http/curl_multi.hpp"
#include "react/llm/http/transfer.hpp"

namespace velm::http {

boost::asio::awaitable<Result<HttpStream, HttpError>> HttpClient::stream(HttpRequest request) const {
  auto transfer = std::make_shared<Transfer>(CurlMulti::shared(), std::move(request), settings_);
  HttpStream stream(transfer);  // owns the exchange from here: dropping it stops the transfer
  transfer->start();
  // On a failure before the head, the error is returned and the local stream's destructor abandons
  // the transfer.
  if (auto head = co_await stream.read_head(); !head) co_return err(std::move(head).error());
  co_return std::move(stream);
}

boost::asio::awaitable<Result<HttpResponse, HttpError>> HttpClient::request(HttpRequest request) const {
  // The limit is read before the request is moved into stream.
  const auto limit = request.max_body_bytes;
  auto opened = co_await stream(std::move(request));
  if (!opened) co_return err(std::move(opened).error());
  auto body = co_await opened->read_all(limit);
  if (!body) co_return err(std::move(body).error());
  // The headers are copied out of the stream's head, and the stream, now at end of body, is
  // dropped on return.
  co_return HttpResponse{opened->status(), opened->head().headers, std::move(*body)};
}

}  // namespace velm::http
