/*
 * Formats a nanosecond count in the largest unit it reaches and writes the remainder as decimal
 * digits, one place at a time. Negative durations print as zero nanoseconds.
 */
#include "react/engine/duration_text.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace velm::react {

namespace {

// whole units, then the fraction's digits from the given place value down until nothing is left.
std::string decimal(std::uint64_t whole, std::uint64_t fraction, std::uint64_t place, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (fraction > 0) {
    out.push_back('.');
    // The loop stops as soon as the fraction is used up, and that is what drops trailing zeros.
    // Example: 12030 ns is whole 12 and fraction 30 with place 100, which gives the digits 0 and
    // 3, so "12.03µs".
    while (fraction > 0 && place > 0) {
      out.push_back(static_cast<char>('0' + fraction / place));
      fraction %= place;
      place /= 10;
    }
  }
  out += unit;
  return out;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds duration) {
  constexpr std::uint64_t kSecond = 1'000'000'000, kMilli = 1'000'000, kMicro = 1'000;
  const auto nanos = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  if (nanos >= kSecond) return decimal(nanos / kSecond, nanos % kSecond, kSecond / 10, "s");
  if (nanos >= kMilli) return decimal(nanos / kMilli, nanos % kMilli, kMilli / 10, "ms");
  if (nanos >= kMicro) return decimal(nanos / kMicro, nanos % kMicro, kMicro / 10, "µs");
  return decimal(nanos, 0, 1, "ns");
}

}  // namespace velm::react
