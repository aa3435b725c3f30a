#pragma once

#include <pybind11/pybind11.h>

#include "react/llm_message.hpp"

namespace velm::py_bridge {

// Holds one conversation entry; it never changes once made.
struct PyLlmMessage {
  react::LlmMessage message;
};

// The dictionary form of a message: "role" first, then the entry's fields.
pybind11::dict llm_message_to_py(const react::LlmMessage& message);
// Reads the dictionary form; TypeError for a non-dict or non-str fields, ValueError for an
// unknown role.
react::LlmMessage llm_message_from_py(pybind11::handle obj);

// The Python class LlmMessage, created on first use.
pybind11::handle llm_message_class();

}  // namespace velm::py_bridge
