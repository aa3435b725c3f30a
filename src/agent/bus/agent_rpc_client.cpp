/*
 * Client side of the agent RPC. A request gets the transport's time limit stamped in as
 * timeout_ms, goes out through a shared RpcTransport and comes back as a decoded AgentRpcResponse.
 * A single reply becomes a Json result or a ToolError. A streamed run becomes a LiveRunStream,
 * which decodes each reply into queued StreamTokens and reports an error when the replies end
 * before a done or stopped event. collect_live folds such a stream into one object of chunks and
 * joined text.
 */
#include "agent/bus/agent_rpc_client.hpp"

#include <algorithm>

#include "agent/bus/bus_caller_transport.hpp"
#include "react/engine/json_text.hpp"

namespace velm::agent::rpc {

namespace {

using react::llm::StreamToken;

const Json* member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The request with the caller's deadline in it, so the server gives up when the caller does.
std::string stamped(AgentRpcRequest request, const RpcTransport& transport) {
  if (std::optional<std::chrono::milliseconds> limit = transport.time_limit()) {
    // A negative limit is clamped to 0 before the cast to unsigned.
    request.timeout_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(limit->count(), 0));
  }
  return write_request(request);
}

Err<react::ToolError> remote_failure(const AgentRpcResponse& response) {
  // A failed response without its own error text reports kRemoteError.
  return rpc_failed(response.error.value_or(std::string(kRemoteError)));
}

// The client's requests are these coroutines, given their own share of the transport: a
// member coroutine would read the client only once it first runs, when it may be gone.
asio::awaitable<Result<Json, react::ToolError>> invoke_over(std::shared_ptr<const RpcTransport> transport,
                                                            AgentRpcRequest request) {
  auto asking = transport->request(stamped(std::move(request), *transport));
  auto reply = co_await std::move(asking);
  if (!reply) co_return err(std::move(reply).error());
  auto response = decode_response(*reply);
  if (!response) co_return err(std::move(response).error());
  if (!response->ok) co_return remote_failure(*response);
  // An ok response without a result yields null JSON.
  co_return std::move(response->result).value_or(Json());
}

asio::awaitable<Result<LiveRunStream, react::ToolError>> open_live_over(std::shared_ptr<const RpcTransport> transport,
                                                                        std::string task) {
  auto opening = transport->request_stream(stamped(run_request(method::kStreamRun, std::move(task)), *transport));
  auto opened = co_await std::move(opening);
  if (!opened) co_return err(std::move(opened).error());
  co_return LiveRunStream(std::move(*opened));
}

// text joins the text pieces, and chunks holds each text piece and a one-line summary of each tool
// call, whose missing id is left empty. For example, pieces "a" and "b" plus one tool call give
// text "ab" and three chunks.
asio::awaitable<Result<Json, react::ToolError>> collect_live(asio::awaitable<Result<LiveRunStream, react::ToolError>> opening) {
  auto opened = co_await std::move(opening);
  if (!opened) co_return err(std::move(opened).error());
  LiveRunStream live = std::move(*opened);
  std::string text;
  Json chunks = Json::array();
  while (std::optional<LiveItem> item = co_await live.next()) {
    // The first error item ends the collection and discards what was gathered.
    if (!*item) co_return err(std::move(*item).error());
    if (auto* piece = std::get_if<StreamToken::Text>(&(*item)->value)) {
      text += piece->text;
      chunks.push_back(piece->text);
    } else if (auto* call = std::get_if<StreamToken::ToolCall>(&(*item)->value)) {
      chunks.push_back("[tool_call] name=" + call->name + " id=" + call->id.value_or("") +
                       " args=" + react::compact_json(call->args));
    } else if (std::holds_alternative<StreamToken::Done>((*item)->value)) {
      // Done stops reading, even if more items would follow.
      break;
    }
  }
  co_return Json{{"chunks", std::move(chunks)}, {"text", std::move(text)}};
}

}  // namespace

// A parse failure becomes an rpc_failed ToolError carrying the reader's message.
Result<AgentRpcResponse, react::ToolError> decode_response(std::string_view text) {
  auto read = read_response(text);
  if (!read) return rpc_failed("invalid response JSON: " + read.error().display());
  return std::move(*read);
}

AgentRpcClient AgentRpcClient::over_bus(std::string endpoint, velm::bus::Session session,
                                        std::chrono::milliseconds timeout) {
  auto transport = std::make_shared<const BusCallerTransport>(endpoint, std::move(session), timeout);
  return AgentRpcClient(std::move(endpoint), std::move(transport));
}

asio::awaitable<Result<Json, react::ToolError>> AgentRpcClient::invoke_rpc(AgentRpcRequest request) const {
  return invoke_over(transport_, std::move(request));
}

asio::awaitable<Result<Json, react::ToolError>> AgentRpcClient::call(std::string tool_name, Json args) const {
  return invoke_rpc(tool_call_request(std::move(tool_name), std::move(args)));
}

asio::awaitable<Result<LiveRunStream, react::ToolError>> AgentRpcClient::stream_run_live(std::string task) const {
  return open_live_over(transport_, std::move(task));
}

asio::awaitable<Result<Json, react::ToolError>> AgentRpcClient::stream_run(std::string task) const {
  return collect_live(stream_run_live(std::move(task)));
}

asio::awaitable<std::optional<LiveItem>> LiveRunStream::next() {
  // Reads replies until at least one item is queued or the stream has ended. Each failure sets
  // ended_ and queues one error, so the error is yielded before the end of the stream.
  while (pending_.empty()) {
    if (ended_) co_return std::nullopt;
    std::optional<RpcReplyItem> reply = co_await replies_->next();
    if (!reply) {
      ended_ = true;
      // The replies stopped without a done or stopped event: the caller gets kStreamEndedEarly
      // once, then nothing.
      if (!finished_) pending_.push_back(rpc_failed(std::string(kStreamEndedEarly)));
      continue;
    }
    if (!*reply) {
      ended_ = true;
      pending_.push_back(err(std::move(*reply).error()));
      continue;
    }
    auto response = decode_response(**reply);
    if (!response) {
      ended_ = true;
      pending_.push_back(err(std::move(response).error()));
      continue;
    }
    // take may queue nothing, and then the loop reads another reply.
    take(*response);
  }
  LiveItem item = std::move(pending_.front());
  pending_.pop_front();
  co_return std::move(item);
}

void LiveRunStream::take(const AgentRpcResponse& response) {
  // Ending and finishing go together: a finished stream reads no more replies and is not reported
  // as cut short.
  auto finish = [this] {
    ended_ = true;
    finished_ = true;
  };
  if (!response.ok) {
    ended_ = true;
    pending_.push_back(remote_failure(response));
    return;
  }
  // An ok reply without an object result adds nothing, and the stream reads on.
  if (!response.result || !response.result->is_object()) return;
  const Json& result = *response.result;
  // An event reply carries at most one token; an event without a string type, or of an unknown
  // type, is skipped.
  if (const Json* event = member(result, "event"); event && event->is_object()) {
    const std::optional<std::string> type = string_member(*event, "type");
    if (!type) return;
    if (*type == "text") {
      // A text event without a string text is dropped.
      if (auto text = string_member(*event, "text")) pending_.push_back(StreamToken{StreamToken::Text{std::move(*text)}});
    } else if (*type == "tool_call") {
      const Json* args = member(*event, "args");
      // A missing name becomes empty, the id stays optional and missing args become an empty
      // object.
      pending_.push_back(StreamToken{StreamToken::ToolCall{string_member(*event, "name").value_or(""),
                                                           string_member(*event, "id"),
                                                           args ? *args : Json::object()}});
    } else if (*type == "done") {
      pending_.push_back(StreamToken{StreamToken::Done{}});
      finish();
    } else if (*type == "stopped") {
      finish();
    }
    return;
  }
  // A reply without an event is a whole result: its text, or else the string items of its chunks,
  // followed by Done, and the stream ends. For example, {"chunks": ["a", 1, "b"]} gives Text a,
  // Text b and Done.
  if (auto text = string_member(result, "text")) {
    pending_.push_back(StreamToken{StreamToken::Text{std::move(*text)}});
  } else if (const Json* chunks = member(result, "chunks"); chunks && chunks->is_array()) {
    for (const Json& chunk : *chunks)
      if (chunk.is_string()) pending_.push_back(StreamToken{StreamToken::Text{chunk.get<std::string>()}});
  } else {
    // A result with neither text nor chunks adds nothing and leaves the stream open.
    return;
  }
  pending_.push_back(StreamToken{StreamToken::Done{}});
  finish();
}

}  // namespace velm::agent::rpc
