// Durations as the log lines show them: the largest fitting unit of s, ms, µs and ns, with
// the remainder as a decimal fraction without trailing zeros (60s, 1.5s, 500ms, 12.03µs).
#pragma once

#include <chrono>
#include <string>

namespace velm::react {

std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace velm::react
