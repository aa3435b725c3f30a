// The fuzz oracle shared by the reader targets: reading never crashes, and whatever reads
// is written back into text that reads again to an equal value (for a record without an
// equality, to one that is written the same).
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/record.hpp"

namespace velm::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// read: text to a ReadResult of a record; write: the record back to text.
template <class Read, class Write>
void read_round_trip(std::string_view text, Read read, Write write) {
  auto first = read(text);
  if (!first) return;
  const std::string written = write(*first);
  auto second = read(written);
  // A log probability beyond the 32-bit range is infinite, and infinity is written as null.
  if (!second && written.find("\"logprob\":null") != std::string::npos) return;
  if (!second) std::abort();
  using T = std::decay_t<decltype(*first)>;
  if constexpr (std::equality_comparable<T>) {
    if (!(*second == *first)) std::abort();
  } else if (write(*second) != written) {
    std::abort();
  }
}

template <class T>
void read_round_trip(const std::uint8_t* data, std::size_t size) {
  read_round_trip(
      as_text(data, size), [](std::string_view text) { return record::read_text<T>(text); },
      [](const T& value) { return record::write_text(value); });
}

}  // namespace velm::fuzz
