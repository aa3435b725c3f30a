#include "agent/bus/agent_callable_server.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "agent/bus/rpc_handling.hpp"
#include "bus/queryable.hpp"
#include "common/runtime.hpp"

namespace velm::agent::rpc {

namespace {

using velm::bus::QueryHandle;
using velm::bus::QueryQueue;

asio::awaitable<void> handle_detached(std::shared_ptr<const ServedAgent> served, QueryHandle query,
                                      std::string endpoint) {
  auto handling = handle_incoming_query(std::move(served), std::move(query), std::move(endpoint));
  (void)co_await std::move(handling);
}

// Never waits for a query task: each query is answered on its own.
asio::awaitable<void> serve(QueryQueue queries, std::string endpoint, std::shared_ptr<const ServedAgent> served) {
  while (std::optional<QueryHandle> query = co_await queries.next()) {
    asio::co_spawn(Runtime::instance().make_strand(), handle_detached(served, std::move(*query), endpoint),
                   asio::detached);
  }
}

Err<AgentError> bus_failure(std::string text) { return err(AgentError{AgentError::Bus{std::move(text)}}); }

}  // namespace

AgentCallableServer::AgentCallableServer(std::string endpoint, velm::bus::Session session,
                                         std::shared_ptr<const Agent> agent, ServingOptions options)
    : endpoint_(std::move(endpoint)),
      session_(std::move(session)),
      served_(std::make_shared<const ServedAgent>(ServedAgent{std::move(agent), options})) {}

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
