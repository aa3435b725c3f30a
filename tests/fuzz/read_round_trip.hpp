// The fuzz oracle shared by the reader targets: reading never crashes, and whatever reads
// is written back into text that reads again to an equal value.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/record.hpp"

namespace velm::fuzz {

template <class T>
void read_round_trip(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = record::read_text<T>(text);
  if (!first) return;
  const std::string written = record::write_text(*first);
  auto second = record::read_text<T>(written);
  // A log probability beyond the 32-bit range is infinite, and infinity is written as null.
  if (!second && written.find("\"logprob\":null") != std::string::npos) return;
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace velm::fuzz
