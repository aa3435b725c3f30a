/*
 * Encodes a text into a bus payload and reads it back. Short texts sit in the 8-byte root. Longer
 * ones are the text followed by a root holding a packed length and a negative offset back to the
 * text. Decoding always reads the root from the payload's last 8 bytes, bounds-checks any offset
 * and rejects invalid UTF-8.
 */
#include "bus/codec.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace velm::bus {
namespace {

constexpr std::uint8_t kPad = 0xFF;

// Top bits 10 mark an out-of-line root; the 0xFF pad has top bits 11, so an empty root reads as
// inline.
bool is_out_of_line(std::uint8_t first) { return (first & 0xC0) == 0x80; }

std::uint32_t read_u32_le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void write_u32_le(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Result<std::string_view, CodecError> checked_text(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::size_t bad = utf8::first_invalid(text); bad != std::string_view::npos) {
    return err(CodecError{fmt::format("invalid UTF-8 at byte {} of the text", bad)});
  }
  return text;
}

}  // namespace

Result<Codec::Parts, CodecError> Codec::encode_parts(std::string_view text) {
  const std::size_t size = text.size();
  Parts parts{};
  parts.root.fill(kPad);
  if (size <= kRootSize) {
    std::memcpy(parts.root.data(), text.data(), size);
    return parts;
  }
  // The length is packed into 30 bits below, which sets this limit.
  if (size > kMaxTextSize) return err(CodecError{"failed without error information"});
  parts.body = text;
  const auto length = static_cast<std::uint32_t>(size);
  // Bits 0-5 hold the length's low six bits, bit 7 the marker and bits 8 upward the rest; for
  // example, 300 gives 0x80 | 44 | 4 << 8 = 0x4AC, with first byte 0xAC.
  write_u32_le(parts.root.data(), 0x80 | (length & 0x3F) | (length >> 6) << 8);
  // The body comes right before the root, so the root sits at offset length and -length points
  // back to byte 0.
  write_u32_le(parts.root.data() + 4, static_cast<std::uint32_t>(-static_cast<std::int32_t>(length)));
  return parts;
}

Result<std::vector<std::uint8_t>, CodecError> Codec::encode(std::string_view text) {
  auto parts = encode_parts(text);
  if (!parts) return err(std::move(parts).error());
  std::vector<std::uint8_t> payload(parts->root.begin(), parts->root.end());
  payload.insert(payload.begin(), parts->body.begin(), parts->body.end());
  return payload;
}

Result<std::string, CodecError> Codec::decode(std::span<const std::uint8_t> payload) {
  auto text = text_of(payload);
  if (!text) return err(std::move(text).error());
  return std::string(*text);
}

Result<std::string_view, CodecError> Codec::text_of(std::span<const std::uint8_t> payload) {
  const std::size_t size = payload.size();
  if (size < kRootSize) {
    return err(CodecError{fmt::format("payload of {} bytes is shorter than the {}-byte string root", size, kRootSize)});
  }
  const std::size_t root_at = size - kRootSize;
  const std::uint8_t* root = payload.data() + root_at;
  if (!is_out_of_line(root[0])) {
    // With no pad all 8 bytes are text; 0xFF never occurs in valid UTF-8, so the first pad ends
    // the text.
    const std::size_t length = std::find(root, root + kRootSize, kPad) - root;
    return checked_text(root, length);
  }
  const std::uint32_t field = read_u32_le(root);
  // Undoes the packing: 0x4AC >> 2 is 0x12B, which is cleared to 0x100, and adding 0x4AC & 0x3F =
  // 44 gives 300.
  const std::size_t length = ((field >> 2) & ~std::uint32_t{0x3F}) | (field & 0x3F);
  if (length == 0) return std::string_view();
  const auto offset = static_cast<std::int32_t>(read_u32_le(root + 4));
  const std::int64_t start = static_cast<std::int64_t>(root_at) + offset;
  // The sum is done in 64 bits so a negative offset or a large length cannot wrap past the check.
  if (start < 0 || static_cast<std::uint64_t>(start) + length > size) {
    return err(CodecError{fmt::format("string root points outside the {}-byte payload", size)});
  }
  return checked_text(payload.data() + start, length);
}

}  // namespace velm::bus
