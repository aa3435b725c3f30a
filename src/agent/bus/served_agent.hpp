// What the query tasks of a server share: the served agent and what it lets bus callers do.
#pragma once

#include <cstddef>
#include <memory>

#include "agent/agent.hpp"

namespace velm::agent::rpc {

struct ServingOptions {
  // The shell tool runs commands on the serving host: the served copy keeps it (offered to
  // its model, callable by tool/call) only when the agent opts in.
  bool expose_shell = false;
  // Queries answered or waiting for their turn at once; more are refused as busy. A query
  // counts until the blocking work it started has ended, also once its caller has left.
  std::size_t max_queries = 256;
  // The conversation that the runs of all callers share keeps at most this many bytes; a task
  // alone larger is refused.
  std::size_t max_history_bytes = std::size_t{16} << 20;
};

struct ServedAgent {
  std::shared_ptr<const Agent> agent;
  ServingOptions options;
};

}  // namespace velm::agent::rpc
