// A session with no endpoint and no scouting: its queries and publications reach only its own
// declarations, so nothing leaves the process.
#pragma once

#include <gtest/gtest.h>

#include "bus/session.hpp"

namespace velm::bus {

inline Session open_local_session() {
  auto opened = Session::open_blocking(
      R"({"mode": "peer", "listen": {"endpoints": []}, "scouting": {"multicast": {"enabled": false}}})");
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

}  // namespace velm::bus
