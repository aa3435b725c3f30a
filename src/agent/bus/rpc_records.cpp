#include "agent/bus/rpc_records.hpp"

namespace velm::agent::rpc {

namespace {

Json event(Json body) { return Json{{"event", std::move(body)}}; }

}  // namespace

std::string write_request(const AgentRpcRequest& request) { return record::write_text(request); }

std::string write_response(const AgentRpcResponse& response) { return record::write_text(response); }

record::ReadResult<AgentRpcRequest> read_request(std::string_view text) { return record::read_text<AgentRpcRequest>(text); }

record::ReadResult<AgentRpcResponse> read_response(std::string_view text) {
  return record::read_text<AgentRpcResponse>(text);
}

AgentRpcRequest run_request(std::string_view method_name, std::string task) {
  return {.method = std::string(method_name), .task = std::move(task)};
}

AgentRpcRequest tool_list_request() { return {.method = std::string(method::kToolList)}; }

AgentRpcRequest tool_call_request(std::string tool_name, Json args) {
  return {.method = std::string(method::kToolCall), .tool_name = std::move(tool_name), .args = std::move(args)};
}

Json text_event(std::string text) { return event({{"type", "text"}, {"text", std::move(text)}}); }

Json tool_call_event(std::string name, Json args, std::optional<std::string> id) {
  Json body{{"type", "tool_call"}, {"name", std::move(name)}, {"args", std::move(args)}, {"id", nullptr}};
  if (id) body["id"] = std::move(*id);
  return event(std::move(body));
}

Json done_event(std::string text) { return event({{"type", "done"}, {"text", std::move(text)}}); }

Json stopped_event(std::string text) { return event({{"type", "stopped"}, {"text", std::move(text)}}); }

}  // namespace velm::agent::rpc
