// A Zenoh session that reaches no other: no scouting, and only the endpoints given.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "bus/session.hpp"
#include "react/engine/json_text.hpp"

namespace velm::react::testing {

inline bus::Session open_session(const std::vector<std::string>& connect = {}) {
  const Json config{{"mode", "peer"},
                    {"listen", {{"endpoints", Json::array()}}},
                    {"connect", {{"endpoints", connect}}},
                    {"scouting", {{"multicast", {{"enabled", false}}}}}};
  auto opened = bus::Session::open_blocking(compact_json(config));
  if (!opened) throw std::runtime_error(opened.error().display());
  return std::move(*opened);
}

// A name of its own for each test's agent, so that its topics meet no other test's.
inline std::string unique_agent(const char* stem) {
  static int counter = 0;
  return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace velm::react::testing
