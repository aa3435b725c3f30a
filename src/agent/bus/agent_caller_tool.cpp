/*
 * Maps a tool call's arguments to one of four RPC methods, checks the members that method needs
 * before anything is sent, and forwards the request through an AgentRpcClient. run chooses and
 * checks the method; exchange builds the request for it and awaits the client's coroutine.
 */
#include "agent/bus/agent_caller_tool.hpp"

#include "react/engine/call_id_argument.hpp"

namespace velm::agent::rpc {

namespace {

using ToolResult = Result<Json, react::ToolError>;

// Only presence counts here; run checks the types.
bool has_member(const Json& args, const char* key) { return args.find(key) != args.end(); }

std::optional<std::string> string_member(const Json& args, const char* key) {
  auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::string AgentCallerTool::description() const {
  return "Call remote agent via bus endpoint '" + client_.endpoint() +
         "' using method=llm/run/stream/run/tool/list/tool/call";
}

std::string AgentCallerTool::choose_method(const Json& args) {
  // Non-object or empty arguments ask for the tool list. A string "method" wins over inference;
  // otherwise tool_name means tool/call, and task means llm/run. For example, {"task": "x",
  // "tool_name": "y"} picks tool/call. A non-string "method" is ignored, and the method is
  // inferred.
  if (!args.is_object() || args.empty()) return std::string(method::kToolList);
  if (auto named = string_member(args, "method")) return *named;
  if (has_member(args, "tool_name")) return std::string(method::kToolCall);
  if (has_member(args, "task")) return std::string(method::kLlmRun);
  return std::string(method::kToolList);
}

asio::awaitable<ToolResult> AgentCallerTool::run(const Json& call) {
  const Json args = react::without_call_id(call);  // nothing of the engine's own goes to the peer
  std::string method = choose_method(args);
  // The run methods are tested through is_llm_run and is_stream_run, the other two by exact name.
  const bool known = method::is_llm_run(method) || method::is_stream_run(method) || method == method::kToolList ||
                     method == method::kToolCall;
  if (!known) co_return rpc_failed("method must be one of: llm/run, stream/run, tool/list, tool/call");
  // Checked before any traffic: a call that cannot be made sends nothing.
  if ((method::is_llm_run(method) || method::is_stream_run(method)) && !string_member(args, "task")) {
    co_return rpc_failed("missing 'task'");
  }
  if (method == method::kToolCall && !string_member(args, "tool_name")) co_return rpc_failed("missing 'tool_name'");
  auto exchanging = exchange(std::move(method), args);
  co_return co_await std::move(exchanging);
}

asio::awaitable<ToolResult> AgentCallerTool::exchange(std::string method, Json args) const {
  if (method == method::kToolList) {
    auto listing = client_.invoke_rpc(tool_list_request());
    co_return co_await std::move(listing);
  }
  if (method == method::kToolCall) {
    auto found = args.find("args");
    // Without "args" an empty object is sent; a present value of any type is sent as it is.
    Json call_args = found == args.end() ? Json::object() : *found;
    // run has already checked that tool_name is a string, so this get cannot fail.
    auto calling = client_.call(args["tool_name"].get<std::string>(), std::move(call_args));
    co_return co_await std::move(calling);
  }
  // Both run methods get here with task already checked as a string in run.
  std::string task = args["task"].get<std::string>();
  if (method::is_stream_run(method)) {
    auto streaming = client_.stream_run(std::move(task));
    co_return co_await std::move(streaming);
  }
  // A non-stream run always sends method::kLlmRun, whatever spelling is_llm_run accepted.
  auto running = client_.invoke_rpc(run_request(method::kLlmRun, std::move(task)));
  co_return co_await std::move(running);
}

Result<void, error::ToolError> add_remote_agent_tool(Agent& agent, std::string tool_name, std::string endpoint,
                                                     velm::bus::Session session) {
  // The agent's timeout in seconds bounds every request of this client.
  const std::chrono::seconds timeout(agent.config().timeout_secs);
  auto client = AgentRpcClient::over_bus(std::move(endpoint), std::move(session), timeout);
  return agent.try_add_async_tool(std::make_shared<AgentCallerTool>(std::move(tool_name), std::move(client)));
}

}  // namespace velm::agent::rpc
