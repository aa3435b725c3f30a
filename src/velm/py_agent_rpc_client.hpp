// The Python AgentRpcClient: the single-reply requests to an agent served on the bus.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "agent/bus/agent_rpc_client.hpp"

namespace velm::py_bridge {

// The Python class, created on first use.
pybind11::handle agent_rpc_client_class();

pybind11::object wrap_agent_rpc_client(agent::rpc::AgentRpcClient client);

}  // namespace velm::py_bridge
