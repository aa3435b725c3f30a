// The Python AgentCallableServer: keeps a served copy of an agent answering on its endpoint
// for as long as Python holds it.
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "agent/bus/agent_callable_server.hpp"

namespace velm::py_bridge {

pybind11::handle agent_callable_server_class();

pybind11::object wrap_agent_callable_server(std::unique_ptr<agent::rpc::AgentCallableServer> server);

}  // namespace velm::py_bridge
