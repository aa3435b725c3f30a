// The bus payload codec: decoding any bytes stays inside them, and whatever decodes or is
// valid UTF-8 survives an encode/decode round trip.
#include <cstdlib>
#include <span>
#include <string_view>

#include "bus/codec.hpp"
#include "common/utf8.hpp"

namespace {

void expect_round_trip(std::string_view text) {
  auto encoded = velm::bus::Codec::encode(text);
  if (!encoded) std::abort();
  auto decoded = velm::bus::Codec::decode(*encoded);
  if (!decoded || *decoded != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto decoded = velm::bus::Codec::decode(std::span(data, size))) expect_round_trip(*decoded);
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  if (velm::utf8::first_invalid(raw) == std::string_view::npos) expect_round_trip(raw);
  return 0;
}
