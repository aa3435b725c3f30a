// The bus payload: a text as an archived string. Up to 8 bytes the payload is an 8-byte
// root holding the text padded with 0xFF; longer texts are followed by a root holding their
// length and the offset back to their first byte. This layout is the wire protocol.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace velm::bus {

struct CodecError {
  std::string message;
  std::string display() const { return message; }
};

class Codec {
 public:
  static constexpr std::size_t kRootSize = 8;
  static constexpr std::size_t kMaxTextSize = (std::size_t{1} << 30) - 1;

  // A payload is `body` (a view of the text, empty for texts held in the root) followed by
  // `root`, so a sender can copy the text once, straight into its own buffer.
  struct Parts {
    std::string_view body;
    std::array<std::uint8_t, kRootSize> root;
  };

  static Result<Parts, CodecError> encode_parts(std::string_view text);
  static Result<std::vector<std::uint8_t>, CodecError> encode(std::string_view text);
  // Never reads outside the payload and keeps no reference into it.
  static Result<std::string, CodecError> decode(std::span<const std::uint8_t> payload);
  // The same text as a view into the payload, for readers that copy it into their own form.
  static Result<std::string_view, CodecError> text_of(std::span<const std::uint8_t> payload);
};

}  // namespace velm::bus
