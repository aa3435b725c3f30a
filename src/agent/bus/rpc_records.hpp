// The two records of the agent RPC protocol, the method names, and the shapes of what travels
// inside a response: stream events and tool descriptions. Both the serving and the calling
// side read and write them here, through the record kit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velm::agent::rpc {

struct AgentRpcRequest {
  std::string method;
  std::optional<std::string> task;
  std::optional<std::string> tool_name;
  std::optional<Json> args;  // null and absent are the same
  // The caller's remaining wait in milliseconds when it sent the request: relative, since the
  // two hosts' clocks differ. Absent (other peers) means no deadline. A whole number written
  // as a float (5000.0) is that number.
  std::optional<std::uint64_t> timeout_ms;
  // Why the `timeout_ms` a request carried cannot be used; such a request is answered with
  // this error rather than run without the caller's deadline. Never written.
  std::optional<std::string> timeout_ms_error;
};

// Reads `timeout_ms` into one of the two members above; never fails.
void read_timeout_ms(record::Reader& r, AgentRpcRequest& request);

struct AgentRpcResponse {
  bool ok = false;
  std::optional<Json> result;
  std::optional<std::string> error;

  static AgentRpcResponse success(Json result) { return {true, std::move(result), std::nullopt}; }
  static AgentRpcResponse failure(std::string error) { return {false, std::nullopt, std::move(error)}; }
};

namespace method {
inline constexpr std::string_view kLlmRun = "llm/run";
inline constexpr std::string_view kStreamRun = "stream/run";
inline constexpr std::string_view kToolList = "tool/list";
inline constexpr std::string_view kToolCall = "tool/call";

// Compared exactly; only the run methods have an underscore form.
inline bool is_llm_run(std::string_view m) { return m == kLlmRun || m == "llm_run"; }
inline bool is_stream_run(std::string_view m) { return m == kStreamRun || m == "stream_run"; }
}  // namespace method

inline constexpr std::string_view kUnsupportedMethod = "unsupported method";
inline constexpr std::string_view kRemoteError = "remote error";
// A request whose caller has stopped waiting: not started, or cut when its wait ran out. The
// client says the same when its own wait runs out before any reply.
inline constexpr std::string_view kDeadlinePassed = "the caller's time-out passed";

// Compact JSON, members in field order, absent ones as null; but an absent `timeout_ms` is
// left out, so the array form may also end before it.
std::string write_request(const AgentRpcRequest& request);
std::string write_response(const AgentRpcResponse& response);
record::ReadResult<AgentRpcRequest> read_request(std::string_view text);
record::ReadResult<AgentRpcResponse> read_response(std::string_view text);

AgentRpcRequest run_request(std::string_view method_name, std::string task);
AgentRpcRequest tool_list_request();
AgentRpcRequest tool_call_request(std::string tool_name, Json args);

// The `result` of one stream event: {"event": {...}}.
Json text_event(std::string text);
Json tool_call_event(std::string name, Json args, std::optional<std::string> id);
Json done_event(std::string text);
Json stopped_event(std::string text);

}  // namespace velm::agent::rpc

namespace velm::record {

// Written like any optional member; read by its own rule.
constexpr Member<agent::rpc::AgentRpcRequest> timeout_ms_field() {
  auto member = field<&agent::rpc::AgentRpcRequest::timeout_ms>("timeout_ms", Presence::Defaulted, WriteNone::Omitted);
  member.read = &agent::rpc::read_timeout_ms;
  return member;
}

template <>
struct RecordSpec<agent::rpc::AgentRpcRequest> {
  using R = agent::rpc::AgentRpcRequest;
  static constexpr std::string_view name = "struct AgentRpcRequest";
  static constexpr std::array members{field<&R::method>("method"), field<&R::task>("task", Presence::Optional),
                                      field<&R::tool_name>("tool_name", Presence::Optional),
                                      field<&R::args>("args", Presence::Optional),
                                      timeout_ms_field()};
};

template <>
struct RecordSpec<agent::rpc::AgentRpcResponse> {
  using R = agent::rpc::AgentRpcResponse;
  static constexpr std::string_view name = "struct AgentRpcResponse";
  static constexpr std::array members{field<&R::ok>("ok"), field<&R::result>("result", Presence::Optional),
                                      field<&R::error>("error", Presence::Optional)};
};

}  // namespace velm::record
