/*
 * Implements the streamable HTTP transport. post builds one POST carrying the JSON content type,
 * both accepted reply kinds and any remembered session id, then sorts the response into an
 * event-stream reply, an error or a whole JSON body. HttpReply either holds that body or pulls
 * chunks from the stream through an SSE parser, queuing the event data it yields and handing the
 * events out one at a time.
 */
#include "agent/mcp/http_transport.hpp"

#include <fmt/format.h>

namespace velm::agent::mcp {

namespace asio = boost::asio;

namespace {

// Visible ASCII and tab: what a header value must be to be taken as text.
bool visible_text(std::string_view value) {
  // Rejecting bytes above 126 also rejects DEL and every non-ASCII byte.
  for (const unsigned char c : value)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

// A missing header, or one holding other bytes, reads as an empty string, so the content-type test
// below fails and the body path is taken.
std::string header_text(const http::HttpHeaders& headers, std::string_view name) {
  const auto value = http::find_header(headers, name);
  if (!value || !visible_text(*value)) return {};
  return std::string(*value);
}

// Reads until the stream ends. The size check comes before appending, so the body never passes the
// limit: with limit 10, 8 bytes held and a 3-byte piece, it fails.
asio::awaitable<Result<std::string, http::HttpError>> read_body(http::HttpStream& stream, std::size_t limit) {
  std::string body;
  for (;;) {
    auto piece = co_await stream.next();
    if (!piece) co_return err(std::move(piece).error());
    if (!*piece) co_return body;
    if (body.size() + (*piece)->size() > limit)
      co_return err(http::HttpError{http::HttpErrorKind::TooLarge, fmt::format("the body passed {} bytes", limit)});
    body += **piece;
  }
}

}  // namespace

HttpReply HttpReply::whole(std::string body) {
  HttpReply reply;
  reply.body_ = std::move(body);
  return reply;
}

HttpReply HttpReply::events(http::HttpStream stream) {
  HttpReply reply;
  reply.stream_.emplace(std::move(stream));
  return reply;
}

// Loops until an event is queued, the reply has no stream (a whole reply returns none at once), or
// the stream has ended. One chunk may yield several events, which are queued. At end of stream
// finish flushes a pending event and ended_ stops further reads; a parser error is reported as a
// TooLarge error.
asio::awaitable<Result<std::optional<std::string>, HttpTransportError>> HttpReply::next_event() {
  while (ready_.empty() && stream_ && !ended_) {
    auto piece = co_await stream_->next();
    if (!piece) co_return err(HttpTransportError{"Read error: " + piece.error().display()});
    auto events = *piece ? parser_.push(**piece) : parser_.finish();
    if (!*piece) ended_ = true;
    if (!events) {
      const http::HttpError too_large{http::HttpErrorKind::TooLarge, events.error().display()};
      co_return err(HttpTransportError{"Read error: " + too_large.display()});
    }
    for (auto& data : *events) ready_.push_back(std::move(data));
  }
  if (ready_.empty()) co_return std::optional<std::string>{};
  std::optional<std::string> data(std::move(ready_.front()));
  ready_.pop_front();
  co_return data;
}

HttpTransport::HttpTransport(std::string url) : base_url_(std::move(url)) {
  while (!base_url_.empty() && base_url_.back() == '/') base_url_.pop_back();
}

std::optional<std::string> HttpTransport::session_id() const {
  std::lock_guard lock(session_mutex_);
  return session_id_;
}

// A missing value or one with control or non-ASCII bytes is ignored, and the earlier id is kept.
void HttpTransport::remember_session(const http::HttpHeaders& headers) {
  const auto value = http::find_header(headers, "mcp-session-id");
  if (!value || !visible_text(*value)) return;
  std::lock_guard lock(session_mutex_);
  session_id_ = std::string(*value);
}

asio::awaitable<Result<HttpReply, HttpTransportError>> HttpTransport::post(std::string message) {
  http::HttpRequest request;
  request.method = http::HttpMethod::Post;
  request.url = base_url_;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  // The id is copied out under the lock before it is sent.
  if (auto session = session_id()) request.headers.push_back({"mcp-session-id", std::move(*session)});
  request.body = std::move(message);
  auto opened = co_await client_.stream(std::move(request));
  if (!opened) co_return err(HttpTransportError{"Request error: " + opened.error().display()});
  http::HttpStream& stream = *opened;
  const http::HttpHeaders& headers = stream.head().headers;
  // The session id is taken from every response, before its status is checked, including error
  // responses.
  remember_session(headers);
  const int status = stream.status();
  // An event stream is read as such whatever its status.
  if (header_text(headers, "content-type").find("text/event-stream") != std::string::npos)
    co_return HttpReply::events(std::move(stream));
  // A 4xx or 5xx reply that is not an event stream fails without its body being read.
  if (status >= 400 && status <= 599) co_return err(HttpTransportError{fmt::format("Request error: http status: {}", status)});
  auto body = co_await read_body(stream, kMaxMessageBytes);
  // Other statuses have their body read. A 2xx body becomes the reply; any other status fails with
  // the body as the message, or with "HTTP 304 (empty body)" when the read fails or the body is
  // empty.
  if (status >= 200 && status <= 299) {
    if (!body) co_return err(HttpTransportError{"Read body error: " + body.error().display()});
    co_return HttpReply::whole(std::move(*body));
  }
  if (!body || body->empty()) co_return err(HttpTransportError{fmt::format("HTTP {} (empty body)", status)});
  co_return err(HttpTransportError{std::move(*body)});
}

}  // namespace velm::agent::mcp
