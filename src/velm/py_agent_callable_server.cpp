/*
 * Defines the Python class AgentCallableServer, which holds an already started native server
 * through a shared pointer to const and offers only its endpoint and an is_started that is
 * constant. The class is made on first use, and wrapping a server makes sure it exists first.
 */
#include "velm/py_agent_callable_server.hpp"

#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using agent::rpc::AgentCallableServer;

// Only ever made started; dropping it stops the serving.
struct PyAgentCallableServer {
  std::shared_ptr<const AgentCallableServer> server;
};

void define_methods(py::class_<PyAgentCallableServer>& cls) {
  cls.def(
      "endpoint", [](const PyAgentCallableServer& self) { return self.server->endpoint(); }, "endpoint($self)\n--\n\n");
  cls.def(
      "is_started", [](const PyAgentCallableServer&) { return true; }, "is_started($self)\n--\n\n");
}

}  // namespace

py::handle agent_callable_server_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyAgentCallableServer> cls(class_scope("builtins"), "AgentCallableServer");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

py::object wrap_agent_callable_server(std::unique_ptr<AgentCallableServer> server) {
  // Called for its side effect: the class must be registered before py::cast can convert a
  // PyAgentCallableServer.
  agent_callable_server_class();
  return py::cast(PyAgentCallableServer{std::shared_ptr<const AgentCallableServer>(std::move(server))});
}

}  // namespace velm::py_bridge
