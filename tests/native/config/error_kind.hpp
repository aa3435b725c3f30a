#pragma once

#include <cstddef>

#include "config/config_error.hpp"

namespace velm::config::testing {

// The index in ConfigError::kind of the alternative Alt.
template <class Alt>
std::size_t kind_of() {
  return decltype(ConfigError::kind)(Alt{}).index();
}

}  // namespace velm::config::testing
