// What the query tasks of a server share: the served agent and what it lets bus callers do.
#pragma once

#include <memory>

#include "agent/agent.hpp"

namespace velm::agent::rpc {

struct ServingOptions {
  // The shell tool runs commands on the serving host: bus callers reach it only when the
  // served agent opts in.
  bool expose_shell = false;
};

struct ServedAgent {
  std::shared_ptr<const Agent> agent;
  ServingOptions options;
};

}  // namespace velm::agent::rpc
