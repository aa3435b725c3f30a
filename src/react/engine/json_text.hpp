// Compact JSON text of a value (no blanks, keys in ascending order); text that is not UTF-8
// is replaced rather than refused, so writing never fails.
#pragma once

#include <string>

#include "common/json.hpp"

namespace velm::react {

inline std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velm::react
