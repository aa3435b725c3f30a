#include "agent/bus/rpc_handling.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include "agent/agent_react_app.hpp"
#include "agent/bus/agent_caller_tool.hpp"
#include "bus/serving.hpp"
#include "bus/stream_cancels.hpp"
#include "bus/wakeup.hpp"
#include "common/runtime.hpp"
#include "common/uuid.hpp"
#include "logging/log.hpp"
#include "react/engine/deadline.hpp"

namespace velm::agent::rpc {

namespace {

using react::llm::StreamToken;
using velm::bus::QueryHandle;
using velm::bus::SharedQuery;
using velm::bus::StreamCancels;
using velm::bus::Wakeup;
using velm::bus::ZenohError;
using Deadline = std::optional<react::Clock::TimePoint>;

constexpr std::string_view kTarget = "agent::bus";
constexpr std::string_view kInvalidRequest = "invalid request JSON: ";

bool has_payload(const QueryHandle& query) {
  bool present = false;
  std::size_t len = 0;
  (void)vz_query_payload(query.get(), &present, &len);
  return present;
}

Json tool_entry(const std::string& name, const auto& tool) {
  return {{"name", name}, {"description", tool->description()}, {"parameters", tool->json_schema()}};
}

// The synchronous tools and the remote-agent tools, in name order.
Json tool_listing(const Agent& agent) {
  std::map<std::string, Json> listed;
  for (const auto& [name, tool] : agent.tools().sync_tools()) listed.emplace(name, tool_entry(name, tool));
  for (const std::string& name : agent.tools().async_tool_names()) {
    auto tool = agent.tools().get_async(name);
    if (dynamic_cast<const AgentCallerTool*>(tool.get())) listed.emplace(name, tool_entry(name, tool));
  }
  Json tools = Json::array();
  for (auto& entry : listed) tools.push_back(std::move(entry.second));
  return Json{{"tools", std::move(tools)}};
}

std::string decision_failure(const HookDecision& decision, std::string_view abort_text) {
  if (const auto* error = std::get_if<HookDecision::Error>(&decision.value)) return error->message;
  return std::string(abort_text);
}

// A tool call from the bus goes through the agent's tool plugins and hooks like one of its
// runs would, and is bounded by the agent's time-out.
asio::awaitable<AgentRpcResponse> call_tool(const ServedAgent& served, std::string name, Json args) {
  auto failed = [](std::string text) { return AgentRpcResponse::failure(react::ToolError{react::ToolError::Failed{std::move(text)}}.display()); };
  const Agent& agent = *served.agent;
  AgentReActApp app(agent.config().name, agent.hooks(), agent.plugins());
  const std::string call_id = "bus_" + new_uuid_v4();
  HookDecision before = co_await app.before_tool_call(name, call_id, args);
  if (!std::holds_alternative<HookDecision::Continue>(before.value)) {
    co_return failed(decision_failure(before, "before_tool_call aborted"));
  }
  const std::chrono::seconds timeout(agent.config().timeout_secs);
  auto running = agent.tools().execute(name, std::move(args), timeout);
  Result<Json, react::ToolError> result = co_await std::move(running);
  react::ToolOutcome outcome = Json();
  if (result) outcome = *result;
  else outcome = err(react::ReactError{react::ReactError::ToolError{result.error().display()}});
  HookDecision after = co_await app.after_tool_result(name, call_id, outcome);
  if (!std::holds_alternative<HookDecision::Continue>(after.value)) {
    co_return failed(decision_failure(after, "after_tool_call aborted"));
  }
  if (outcome) co_return AgentRpcResponse::success(std::move(*outcome));
  // A failed tool keeps its own text; a result the plugins turned into a failure carries theirs.
  if (!result) co_return AgentRpcResponse::failure(result.error().display());
  const auto* said = std::get_if<react::ReactError::ToolError>(&outcome.error().value);
  co_return failed(said ? said->message : outcome.error().display());
}

// A run's task, or the response that refuses it before any model call. A missing task is an
// error: a misnamed or nested field would otherwise run an empty task and report success. A
// task larger than the whole conversation the served agent keeps never enters the
// conversation that all callers share.
Result<std::string, AgentRpcResponse> task_to_run(const ServedAgent& served, std::optional<std::string> task) {
  if (!task) return err(AgentRpcResponse::failure(std::string(kInvalidRequest) + "missing field `task`"));
  const std::size_t bound = served.options.max_history_bytes;
  if (task->size() <= bound) return std::move(*task);
  return err(AgentRpcResponse::failure(
      fmt::format("task too large: {} bytes, the served agent keeps at most {} bytes of history", task->size(), bound)));
}

// The events of a streamed run, each sent before the next item is taken. After the final
// event the run is read to its end without sending more, so it gives the conversation back
// and runs its end-of-run hooks; after an error the run ends there, as its caller was told.
asio::awaitable<Result<void, ZenohError>> stream_run(const ServedAgent& served, const SharedQuery& query,
                                                     const std::string& endpoint, std::optional<std::string> asked) {
  auto task = task_to_run(served, std::move(asked));
  if (!task) co_return co_await reply_response(query, endpoint, task.error());
  AgentStream stream = served.agent->stream(std::move(*task));
  std::string joined;
  bool final_sent = false;
  while (std::optional<AgentStreamItem> item = co_await stream.next()) {
    if (final_sent) continue;
    if (!*item) co_return co_await reply_response(query, endpoint, AgentRpcResponse::failure(item->error().display()));
    std::optional<AgentRpcResponse> response;
    if (auto* text = std::get_if<StreamToken::Text>(&(*item)->value)) {
      joined += text->text;
      response = AgentRpcResponse::success(text_event(std::move(text->text)));
    } else if (auto* call = std::get_if<StreamToken::ToolCall>(&(*item)->value)) {
      response = AgentRpcResponse::success(tool_call_event(std::move(call->name), std::move(call->args), std::move(call->id)));
    } else if (std::holds_alternative<StreamToken::Done>((*item)->value)) {
      response = AgentRpcResponse::success(done_event(joined));
      final_sent = true;
    } else if (std::holds_alternative<StreamToken::Stopped>((*item)->value)) {
      response = AgentRpcResponse::success(stopped_event(joined));
      final_sent = true;
    }
    if (!response) continue;  // reasoning and usage are not sent
    auto sending = reply_response(query, endpoint, *response);
    if (auto sent = co_await std::move(sending); !sent) co_return sent;
  }
  if (!final_sent) co_return co_await reply_response(query, endpoint, AgentRpcResponse::success(done_event(joined)));
  co_return Result<void, ZenohError>{};
}

// When the request's caller stops waiting: the earlier of the deadline its query carried and
// its `timeout_ms` counted from when the query came in; none when it gave neither.
Deadline deadline_of(const AgentRpcRequest& request, react::Clock::TimePoint received, Deadline carried) {
  if (!request.timeout_ms) return carried;
  const auto wait = std::chrono::milliseconds(std::min<std::uint64_t>(*request.timeout_ms, INT64_MAX / 1'000'000));
  const react::Clock::TimePoint asked = react::Clock::later(received, wait);
  return carried ? std::min(*carried, asked) : asked;
}

// Why the work for a query ended before it was done.
enum class Cut { TimedOut, Dropped };

// The operation, cut once its querier has let go of the stream (never without a watch).
template <class T>
asio::awaitable<Result<T, Cut>> unless_dropped(std::shared_ptr<Wakeup> dropped, asio::awaitable<T> operation) {
  if (!dropped) co_return co_await std::move(operation);
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(operation) || dropped->wait());
  if (outcome.index() == 1) co_return err(Cut::Dropped);
  co_return std::move(std::get<0>(outcome));
}

// The operation, cut at the deadline or once its querier has let go of the stream; the whole
// of it without either.
template <class T>
asio::awaitable<Result<T, Cut>> until(Deadline deadline, std::shared_ptr<Wakeup> dropped, asio::awaitable<T> operation) {
  auto watched = unless_dropped(std::move(dropped), std::move(operation));
  if (!deadline) co_return co_await std::move(watched);
  std::shared_ptr<const react::Clock> clock = react::steady_clock();
  if (clock->now() >= *deadline) co_return err(Cut::TimedOut);
  auto outcome = co_await react::within(*clock, *deadline, std::move(watched));
  if (!outcome) co_return err(Cut::TimedOut);
  co_return std::move(*outcome);
}

asio::awaitable<Result<void, ZenohError>> answer_query(const ServedAgent& served, SharedQuery query,
                                                       const std::string& endpoint, react::Clock::TimePoint received,
                                                       std::shared_ptr<StreamCancels> cancels) {
  if (!has_payload(*query)) {
    velm::bus::QuerySend refuse = [](const QueryHandle& held) {
      return velm::bus::send_error_reply(held, "No payload in query");
    };
    co_return co_await velm::bus::send_from_pool(std::move(query), std::move(refuse));
  }
  // A querier of ours that lets go of its stream reads nothing more: its work stops at its
  // current await and sends nothing.
  std::shared_ptr<Wakeup> dropped;
  if (cancels && !query->stream_id().empty()) dropped = std::make_shared<Wakeup>(Runtime::instance().executor());
  velm::bus::WatchedStream watched(std::move(cancels), query->stream_id(), [dropped] { dropped->interrupt(); });
  if (watched.dropped_already()) co_return Result<void, ZenohError>{};
  auto text = velm::bus::request_text(*query);
  if (!text) co_return err(std::move(text).error());
  auto request = read_request(*text);
  if (!request) co_return err(ZenohError::query(std::string(kInvalidRequest) + request.error().display()));
  // Answered, since a caller that gave a time-out waits for one.
  if (request->timeout_ms_error) {
    auto refused = AgentRpcResponse::failure(std::string(kInvalidRequest) + *request->timeout_ms_error);
    co_return co_await reply_response(std::move(query), endpoint, refused);
  }
  const Deadline deadline = deadline_of(*request, received, query->deadline());
  const AgentRpcResponse too_late = AgentRpcResponse::failure(std::string(kDeadlinePassed));
  if (method::is_stream_run(request->method)) {
    auto streaming = until(deadline, dropped, stream_run(served, query, endpoint, std::move(request->task)));
    Result<Result<void, ZenohError>, Cut> streamed = co_await std::move(streaming);
    if (streamed) co_return std::move(*streamed);
    if (streamed.error() == Cut::Dropped) co_return Result<void, ZenohError>{};
    co_return co_await reply_response(std::move(query), endpoint, too_late);
  }
  auto answering = until(deadline, dropped, handle_rpc_request(served, std::move(*request)));
  Result<AgentRpcResponse, Cut> response = co_await std::move(answering);
  if (!response && response.error() == Cut::Dropped) co_return Result<void, ZenohError>{};
  co_return co_await reply_response(std::move(query), endpoint, response ? *response : too_late);
}

}  // namespace

asio::awaitable<Result<void, ZenohError>> reply_response(SharedQuery query, std::string endpoint,
                                                         const AgentRpcResponse& response) {
  velm::bus::QuerySend reply = [endpoint = std::move(endpoint), text = write_response(response)](const QueryHandle& held) {
    return velm::bus::send_reply(held, endpoint, text);
  };
  return velm::bus::send_from_pool(std::move(query), std::move(reply));
}

asio::awaitable<AgentRpcResponse> handle_rpc_request(const ServedAgent& served, AgentRpcRequest request) {
  if (method::is_llm_run(request.method)) {
    auto task = task_to_run(served, std::move(request.task));
    if (!task) co_return std::move(task).error();
    auto running = served.agent->react(react::Content{std::move(*task)});
    auto answer = co_await std::move(running);
    if (!answer) co_return AgentRpcResponse::failure(answer.error().display());
    co_return AgentRpcResponse::success(Json{{"text", std::move(*answer)}});
  }
  if (request.method == method::kToolList) co_return AgentRpcResponse::success(tool_listing(*served.agent));
  if (request.method == method::kToolCall) {
    auto calling = call_tool(served, request.tool_name.value_or(""), std::move(request.args).value_or(Json::object()));
    co_return co_await std::move(calling);
  }
  co_return AgentRpcResponse::failure(std::string(kUnsupportedMethod));
}

asio::awaitable<Result<void, ZenohError>> handle_incoming_query(std::shared_ptr<const ServedAgent> served,
                                                                QueryHandle query, std::string endpoint,
                                                                react::Clock::TimePoint received,
                                                                std::shared_ptr<StreamCancels> cancels) {
  auto handling = answer_query(*served, std::make_shared<const QueryHandle>(std::move(query)), endpoint, received,
                               std::move(cancels));
  Result<void, ZenohError> outcome = co_await std::move(handling);
  if (!outcome) VELM_WARN(kTarget, "agent RPC query handling failed: {}", outcome.error().display());
  co_return outcome;
}

}  // namespace velm::agent::rpc
