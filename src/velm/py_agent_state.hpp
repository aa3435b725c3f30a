// The Python Agent's synchronous view of its native agent: configuration, messages, session
// state and context, session files and compaction. Each takes the agent's mutex (with the
// interpreter lock held) only for the native work.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "velm/py_agent.hpp"

namespace velm::py_bridge {

pybind11::object config_view(const PyAgent& self);

void add_message(const PyAgent& self, pybind11::handle message);
pybind11::list get_messages(const PyAgent& self);

pybind11::object session_state(const PyAgent& self);
pybind11::object session_context(const PyAgent& self);
void set_session_context(const PyAgent& self, pybind11::handle context);
void clear_session_context(const PyAgent& self);

void save_session(const PyAgent& self, const std::string& path);
void restore_session(const PyAgent& self, const std::string& path);
void compact_message_log(const PyAgent& self);

}  // namespace velm::py_bridge
