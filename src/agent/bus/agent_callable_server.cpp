#include "agent/bus/agent_callable_server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "agent/bus/rpc_handling.hpp"
#include "agent/tools/bash_tool.hpp"
#include "bus/query_queue.hpp"
#include "bus/queryable.hpp"
#include "bus/serving.hpp"
#include "bus/stream_cancels.hpp"
#include "bus/turned_away_queries.hpp"
#include "common/holding_executor.hpp"
#include "common/runtime.hpp"

namespace velm::agent::rpc {

namespace {

using velm::bus::QueryHandle;
using velm::bus::QueryQueue;
using velm::bus::StreamCancels;

// The queries the server holds and their bytes: counted up by the loop. A query's bytes are
// counted down at the end of its task; its place in the bound once the blocking work that the
// task started has ended too, since a tool whose caller stopped waiting runs on in its thread.
struct Held {
  std::atomic<std::size_t> queries{0};
  std::atomic<std::size_t> bytes{0};
};
using HeldCount = std::shared_ptr<Held>;

struct HeldPlace {
  HeldCount held;
  ~HeldPlace() { held->queries.fetch_sub(1); }
};

asio::awaitable<void> handle_detached(std::shared_ptr<const ServedAgent> served, QueryHandle query,
                                      std::string endpoint, react::Clock::TimePoint received, HeldCount held,
                                      std::shared_ptr<StreamCancels> cancels, std::shared_ptr<HeldPlace> place) {
  struct Release {
    HeldCount held;
    std::size_t bytes;
    ~Release() { held->bytes.fetch_sub(bytes); }
  } release{std::move(held), query.held_bytes()};
  auto handling =
      handle_incoming_query(std::move(served), std::move(query), std::move(endpoint), received, std::move(cancels));
  (void)co_await std::move(handling);
  place.reset();  // what lasts on in the pool keeps it
}

// Never waits for a query task: each query is answered on its own, up to the agent's bound on
// queries held and the inbox's bound on their bytes (one query alone is always taken); a query
// that would pass either is refused at once (from the blocking pool, as a reply may wait there),
// so the queryable's queue never fills behind a busy agent. The streams of our queriers stop
// when their cancel notices come; one dropped while it waited, or whose querier's deadline
// has passed, is released unanswered.
asio::awaitable<void> serve(QueryQueue queries, std::string endpoint, std::shared_ptr<const ServedAgent> served) {
  auto held = std::make_shared<Held>();
  std::shared_ptr<StreamCancels> cancels = StreamCancels::looking_in(queries, endpoint);
  while (std::optional<QueryHandle> query = co_await queries.next()) {
    if (query->stream_dropped() || query->expired()) continue;
    const react::Clock::TimePoint received = std::chrono::steady_clock::now();
    const std::size_t waiting = held->queries.load();
    const std::size_t bytes = held->bytes.load();
    const bool fits = bytes <= QueryQueue::kByteBound && query->held_bytes() <= QueryQueue::kByteBound - bytes;
    if (waiting >= served->options.max_queries || (waiting > 0 && !fits)) {
      velm::bus::TurnedAwayQueries::line().answer(std::move(*query), velm::bus::busy_text(waiting));
      continue;
    }
    held->queries.fetch_add(1);
    held->bytes.fetch_add(query->held_bytes());
    auto place = std::make_shared<HeldPlace>(held);
    const HoldingExecutor task_executor(Runtime::instance().make_strand(), place);
    asio::co_spawn(task_executor,
                   handle_detached(served, std::move(*query), endpoint, received, held, cancels, std::move(place)),
                   asio::detached);
  }
}

Err<AgentError> bus_failure(std::string text) { return err(AgentError{AgentError::Bus{std::move(text)}}); }

// The served copy holds no shell tool unless the server opts in: bus callers' tasks steer its
// model, so a shell there would run their commands on this host. Its conversation, which all
// callers share, is bounded.
std::shared_ptr<const Agent> served_copy(Agent agent, const ServingOptions& options) {
  if (!options.expose_shell) {
    for (const std::string& name : agent.tools().async_tool_names()) {
      if (dynamic_cast<const tools::BashTool*>(agent.tools().get_async(name).get())) agent.remove_async_tool(name);
    }
  }
  agent.bound_history(options.max_history_bytes);
  return std::make_shared<const Agent>(std::move(agent));
}

}  // namespace

AgentCallableServer::AgentCallableServer(std::string endpoint, velm::bus::Session session, Agent agent,
                                         ServingOptions options)
    : endpoint_(std::move(endpoint)),
      session_(std::move(session)),
      served_(std::make_shared<const ServedAgent>(ServedAgent{served_copy(std::move(agent), options), options})) {}

AgentCallableServer::~AgentCallableServer() {
  started_.store(false);
  if (serving_) {
    // From now on the loop takes no query, also one that is already waiting in its queue.
    serving_->queries->interrupt();
    asio::post(serving_->strand, [stop = serving_->stop] { stop->emit(asio::cancellation_type::terminal); });
  }
}

Result<void, AgentError> AgentCallableServer::start() {
  if (started_.exchange(true)) return bus_failure("server already started");
  auto declared = velm::bus::declare_queryable(session_, endpoint_);
  if (!declared) return bus_failure(declared.error().message());
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto strand = Runtime::instance().make_strand();
  std::shared_ptr<velm::bus::Wakeup> queries = declared->wakeup();
  asio::co_spawn(strand, serve(std::move(*declared), endpoint_, served_),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  serving_.emplace(ServingLoop{strand, std::move(cancel), std::move(queries)});
  return {};
}

}  // namespace velm::agent::rpc
