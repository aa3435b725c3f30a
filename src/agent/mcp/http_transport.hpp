// A server reached over streamable HTTP: every message is one POST to the endpoint, and the
// reply is either one JSON message or an event stream carrying messages. The transport keeps
// the session id the server hands out and sends it back with every later message.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/mcp/mcp_error.hpp"
#include "agent/mcp/sse_parser.hpp"
#include "common/result.hpp"
#include "react/llm/http/http_client.hpp"

namespace velm::agent::mcp {

// A JSON reply body, or one event of an event stream, may hold at most this many bytes.
inline constexpr std::size_t kMaxMessageBytes = 10u << 20;

// The reply to one POST, read message by message.
class HttpReply {
 public:
  static HttpReply whole(std::string body);
  static HttpReply events(http::HttpStream stream);

  bool event_stream() const { return stream_.has_value(); }
  // The whole body of a JSON reply (empty for an event stream).
  const std::string& body() const { return body_; }
  // The data of the next event; none once the stream has ended. Reading stops with the
  // caller: dropping the reply ends the exchange, so a stream left open holds nothing.
  boost::asio::awaitable<Result<std::optional<std::string>, HttpTransportError>> next_event();

 private:
  std::string body_;
  std::optional<http::HttpStream> stream_;
  SseParser parser_{kMaxMessageBytes};
  std::deque<std::string> ready_;
  bool ended_ = false;
};

class HttpTransport {
 public:
  // No I/O: every trailing "/" is removed from the URL, and there is no session id yet.
  explicit HttpTransport(std::string url);

  const std::string& base_url() const { return base_url_; }
  std::optional<std::string> session_id() const;

  // Posts one message (JSON text) to the endpoint.
  boost::asio::awaitable<Result<HttpReply, HttpTransportError>> post(std::string message);

 private:
  void remember_session(const http::HttpHeaders& headers);

  http::HttpClient client_;
  std::string base_url_;
  mutable std::mutex session_mutex_;
  std::optional<std::string> session_id_;
};

}  // namespace velm::agent::mcp
