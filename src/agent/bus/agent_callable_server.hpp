// Serves one agent on one bus endpoint: a queryable on the endpoint and a serving loop that
// hands every query to a task of its own, up to a bound of queries held at once. Dropping the
// server stops the loop and undeclares the queryable; query tasks under way finish and send
// their replies.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "agent/agent_error.hpp"
#include "agent/bus/served_agent.hpp"
#include "bus/session.hpp"
#include "bus/wakeup.hpp"

namespace velm::agent::rpc {

class AgentCallableServer {
 public:
  // Serves `agent` (the served copy, its own from now on), without its shell tools unless the
  // options expose them.
  AgentCallableServer(std::string endpoint, velm::bus::Session session, Agent agent, ServingOptions options = {});
  AgentCallableServer(const AgentCallableServer&) = delete;
  AgentCallableServer& operator=(const AgentCallableServer&) = delete;
  ~AgentCallableServer();

  // Declares the queryable and starts serving, once: "server already started" after that, also
  // when the first start failed. Failures are of the bus kind.
  Result<void, AgentError> start();

  const std::string& endpoint() const { return endpoint_; }
  const Agent& agent() const { return *served_->agent; }

 private:
  std::string endpoint_;
  velm::bus::Session session_;
  std::shared_ptr<const ServedAgent> served_;
  struct ServingLoop {
    boost::asio::strand<boost::asio::io_context::executor_type> strand;
    std::shared_ptr<boost::asio::cancellation_signal> stop;  // touched on the strand only
    std::shared_ptr<velm::bus::Wakeup> queries;              // interrupted from any thread
  };
  std::optional<ServingLoop> serving_;  // none before start
  std::atomic<bool> started_{false};
};

}  // namespace velm::agent::rpc
