/*
 * Carries each JSON-RPC exchange over the backend the client was built with: a StdioExchange
 * around a started child process, or an HttpTransport that posts to a URL. A call takes an id from
 * the shared atomic counter, is written to text, may wait on the restart gate, and then goes to
 * the backend; a time-out races the whole exchange against a timer. A success stamps the last
 * activity time. A stdio failure that leaves the server unable to answer marks the connection
 * failed. Shared fields sit behind one mutex that is never held across an await, so health() and
 * capabilities() answer at once.
 */
#include "agent/mcp/mcp_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "common/runtime.hpp"

namespace velm::agent::mcp {

// A new client is Disconnected, with no capabilities, error or activity recorded.
McpClient::McpClient(TransportBackend backend)
    : backend_(std::move(backend)), state_{ConnectionState::Disconnected{}} {}

asio::awaitable<McpResult<std::shared_ptr<McpClient>>> McpClient::spawn(std::string command,
                                                                      std::vector<std::string> args) {
  // The transport and the exchange both run on the shared runtime's executor. If the process fails
  // to start, a transport error comes back and no client is made.
  auto started = StdioTransport::start(command, args, Runtime::instance().executor());
  if (!started) co_return err(McpError::transport(std::move(started).error()));
  auto exchange = std::make_unique<StdioExchange>(std::move(*started), Runtime::instance().executor());
  co_return std::make_shared<McpClient>(TransportBackend{std::move(exchange)});
}

std::shared_ptr<McpClient> McpClient::connect_http(std::string url) {
  return std::make_shared<McpClient>(TransportBackend{std::make_unique<HttpTransport>(std::move(url))});
}

asio::awaitable<McpResult<JsonRpcResponse>> McpClient::call(std::string method, std::optional<Json> params,
                                                           Timeout timeout) {
  // Public calls always queue behind a pending restart; only the handshake's own request skips
  // that wait.
  co_return co_await request(std::move(method), std::move(params), timeout, true);
}

asio::awaitable<McpResult<JsonRpcResponse>> McpClient::request(std::string method, std::optional<Json> params,
                                                              Timeout timeout, bool behind_restart) {
  // The id is used up whether or not the exchange succeeds.
  const std::uint64_t id = next_id_.fetch_add(1);
  std::string request = write_request(JsonRpcRequest{"2.0", id, method, std::move(params)});
  // Without a time-out, the exchange waits as long as the server takes.
  if (!timeout) co_return co_await exchange(id, method, std::move(request), behind_restart);

  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, *timeout);
  // The || operator yields whichever side finishes first and cancels the other, so a passing
  // time-out abandons the exchange wherever it is, including its wait on the restart gate; the id
  // stays spent.
  auto outcome = co_await (as_optional(exchange(id, method, std::move(request), behind_restart)) ||
                           timer.async_wait(asio::use_awaitable));
  // Index 1 is the timer. For example, a 5000 ms limit on request 7 to tools/call gives "timed out
  // after 5000 ms waiting for request id=7 method=tools/call".
  if (outcome.index() == 1) {
    co_return err(McpError::transport(TransportError::io(
        fmt::format("timed out after {} ms waiting for request id={} method={}", timeout->count(), id, method))));
  }
  co_return std::move(*std::get<0>(outcome));
}

asio::awaitable<void> McpClient::restarts_done() {
  std::shared_ptr<RestartGate> gate;
  {
    std::lock_guard lock(fields_mutex_);
    // The gate is copied out under the lock so the mutex is not held while waiting. The shared
    // pointer keeps the channel alive even if the field is replaced or cleared meanwhile.
    gate = restart_gate_;
  }
  // The receive returns once the channel is closed at the end of the last pending restart;
  // as_tuple hands back the closing error code as a value instead of throwing it.
  if (gate) co_await gate->async_receive(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<McpResult<JsonRpcResponse>> McpClient::exchange(std::uint64_t id, const std::string& method,
                                                               std::string request, bool behind_restart) {
  // While a restart is pending, nothing but its handshake is answered.
  if (behind_restart) co_await restarts_done();
  auto* stdio = std::get_if<std::unique_ptr<StdioExchange>>(&backend_);
  if (!stdio) {
    auto outcome = co_await exchange_http(id, request);
    // Only a successful exchange counts as activity for the idle time that health() reports.
    if (outcome) touch();
    co_return outcome;
  }
  auto outcome = co_await (*stdio)->exchange(id, method, request);
  // A server whose output has closed, or can no longer be followed, can never answer again; one
  // that has stopped reading its input cannot until it starts again, and every call fails at
  // once till then.
  if (!outcome && ((*stdio)->closed() || (*stdio)->unreadable() || (*stdio)->stalled())) {
    // Failures that leave the stream usable do not change the state.
    set_failed(outcome.error().display());
  }
  if (outcome) touch();
  co_return outcome;
}

asio::awaitable<McpResult<JsonRpcResponse>> McpClient::exchange_http(std::uint64_t id, const std::string& request) {
  HttpTransport& http = *std::get<std::unique_ptr<HttpTransport>>(backend_);
  auto reply = co_await http.post(request);
  if (!reply) co_return err(McpError::http(reply.error()));
  if (!reply->event_stream()) {
    // A plain reply to the POST is the response, whatever its id.
    auto response = read_response(reply->body());
    if (!response) co_return err(McpError::protocol("HTTP response parse error: " + response.error().display()));
    co_return std::move(*response);
  }
  bool any_event = false;
  for (;;) {
    auto event = co_await reply->next_event();
    if (!event) co_return err(McpError::http(event.error()));
    // An empty optional marks the end of the stream.
    if (!*event) break;
    any_event = true;
    auto message = read_response(**event);
    if (!message) continue;  // not a JSON-RPC message: skipped
    if (message->is_request()) {
      // The server's own request travels on this call's stream; the answer is a POST of its own.
      auto answered = co_await http.post(write_reply(answer_to_server_request(*message)));
      // Failing to deliver that answer fails the whole call.
      if (!answered) co_return err(McpError::http(answered.error()));
      continue;
    }
    // Notifications and responses to other ids are passed over.
    if (message->answers(id)) co_return std::move(*message);
  }
  // The two texts tell apart a stream that carried events but never this id and one that carried
  // none.
  co_return err(McpError::http(HttpTransportError{
      any_event ? fmt::format("SSE stream ended without the response to request id={}", id) : "No data in SSE stream"}));
}

asio::awaitable<McpResult<void>> McpClient::notify(std::string method, std::optional<Json> params) {
  const std::string text = write_notification(JsonRpcNotification{"2.0", std::move(method), std::move(params)});
  // Over stdio the text is written without awaiting anything, and the result of that write is
  // returned as is.
  if (auto* stdio = std::get_if<std::unique_ptr<StdioExchange>>(&backend_)) co_return (*stdio)->send(text);
  // The reply to a notification carries nothing we need.
  auto reply = co_await std::get<std::unique_ptr<HttpTransport>>(backend_)->post(text);
  if (!reply) co_return err(McpError::http(reply.error()));
  co_return McpResult<void>{};
}

void McpClient::set_state(ConnectionState state) {
  std::lock_guard lock(fields_mutex_);
  state_ = std::move(state);
}

void McpClient::set_failed(const std::string& message) {
  std::lock_guard lock(fields_mutex_);
  state_ = ConnectionState{ConnectionState::Failed{message}};
  // The message is kept both in the Failed state and in last_error_, which set_state leaves
  // untouched.
  last_error_ = message;
}

void McpClient::touch() {
  std::lock_guard lock(fields_mutex_);
  last_activity_ = Clock::now();
}

McpHealthStatus McpClient::health() const {
  std::lock_guard lock(fields_mutex_);
  // idle_duration stays empty until the first successful exchange.
  McpHealthStatus status{state_, initialized_.load(), last_ping_, last_error_, restart_count_.load(), std::nullopt};
  // The difference is clamped so it is never negative.
  if (last_activity_) status.idle_duration = std::max(Clock::now() - *last_activity_, Clock::duration::zero());
  return status;
}

std::optional<ServerCapabilities> McpClient::capabilities() const {
  std::lock_guard lock(fields_mutex_);
  return capabilities_;
}

}  // namespace velm::agent::mcp
