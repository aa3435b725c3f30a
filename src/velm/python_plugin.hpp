// Python callables as an agent plugin, one per event. Each gets a fresh wrapper of the value
// and may return it (or a coroutine giving it) changed; anything else, an exception included,
// means no change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "agent/plugins.hpp"
#include "velm/py_ref.hpp"

namespace velm::py_bridge {

namespace asio = boost::asio;

class PythonPlugin final : public agent::AgentPlugin {
 public:
  // Empty references for the events the plugin does not handle.
  struct Callbacks {
    PyRef on_llm_request;
    PyRef on_llm_response;
    PyRef on_tool_call;
    PyRef on_tool_result;
  };

  PythonPlugin(std::string name, Callbacks callbacks);

  std::string name() const override { return name_; }
  asio::awaitable<std::optional<agent::LlmRequestWrapper>> on_llm_request(agent::LlmRequestWrapper request) override;
  asio::awaitable<std::optional<agent::LlmResponseWrapper>> on_llm_response(agent::LlmResponseWrapper response) override;
  asio::awaitable<std::optional<agent::ToolCallWrapper>> on_tool_call(agent::ToolCallWrapper call) override;
  asio::awaitable<std::optional<agent::ToolResultWrapper>> on_tool_result(agent::ToolResultWrapper result) override;

 private:
  // One event's callable, sharing the plugin's callables with calls a cancelled run gave up.
  std::shared_ptr<const PyRef> callback(PyRef Callbacks::*event) const;

  const std::string name_;
  const std::shared_ptr<const Callbacks> callbacks_;
};

}  // namespace velm::py_bridge
