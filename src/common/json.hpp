// One JSON value model for the whole code base. Objects are std::map, so keys stay in
// ascending byte order; whole numbers split into unsigned (>= 0) and signed (< 0).
#pragma once

#include <nlohmann/json.hpp>

namespace velm {
using Json = nlohmann::json;
}  // namespace velm
