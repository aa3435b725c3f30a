/*
 * Validates, repairs, decodes and encodes UTF-8. The three readers share probe, which measures the
 * sequence at one offset against the well-formed byte ranges. first_invalid skips runs of eight
 * ASCII bytes before probing, repair copies complete sequences and writes U+FFFD for each broken
 * one, and well_formed repairs only when first_invalid finds a fault, leaving the copy in storage
 * the caller owns.
 */
#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace velm::utf8 {
namespace {

// Length of the valid prefix of the sequence at `pos` (0 when its first byte cannot start one),
// and whether that prefix is the whole sequence. Follows the well-formed table of Unicode 3.9.
struct Probe {
  std::size_t valid;
  bool complete;
};

// pos must be below s.size(). A sequence cut off by the end of the text gives complete false, with
// valid counting the bytes that are there.
Probe probe(std::string_view s, std::size_t pos) noexcept {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  std::size_t need;
  // lo and hi bound only the second byte. E0 and F0 raise lo to reject overlong forms, ED lowers
  // hi to keep out surrogates, and F4 lowers it to stop above U+10FFFF. So E0 80 80 stops at once:
  // 0x80 < 0xA0 gives {1, false}.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 < 0x80) return {1, true};
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and lone continuation bytes 80 to BF cannot start a sequence.
    return {0, false};
  }
  std::size_t n = 1;
  for (; n < need && pos + n < s.size(); ++n) {
    const unsigned char b = byte(pos + n);
    // n counts the bytes accepted before the bad one. For E2 82 41 the check fails on 0x41 with n
    // = 2, so repair replaces E2 82 with one U+FFFD and restarts at 0x41.
    if (b < (n == 1 ? lo : 0x80) || b > (n == 1 ? hi : 0xBF)) return {n, false};
  }
  return {n, n == need};
}

// memcpy reads eight bytes without an alignment need, so the caller must have eight bytes left.
// The word is all ASCII when no byte has its top bit set.
bool all_ascii8(const char* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::size_t first_invalid(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (i + 8 <= n && all_ascii8(text.data() + i)) {
      i += 8;
      continue;
    }
    const Probe p = probe(text, i);
    // The offset returned is where the broken sequence starts, not the byte that broke it.
    if (!p.complete) return i;
    i += p.valid;
  }
  return std::string_view::npos;
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const Probe p = probe(text, i);
    if (p.complete) {
      out.append(text.substr(i, p.valid));
      i += p.valid;
    } else {
      out.append("\xEF\xBF\xBD");
      // A byte that cannot start a sequence (valid 0) still advances by one, so the loop always
      // makes progress.
      i += p.valid == 0 ? 1 : p.valid;
    }
  }
  return out;
}

std::string_view well_formed(std::string_view text, std::string& storage) {
  // Well-formed text comes back as a view of the caller's own text, so the result lives only as
  // long as text or storage.
  if (first_invalid(text) == std::string_view::npos) return text;
  storage = repair(text);
  return storage;
}

std::size_t decode(std::string_view text, std::size_t pos, char32_t& cp) noexcept {
  const Probe p = probe(text, pos);
  // On failure cp is left as it was.
  if (!p.complete) return 0;
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  switch (p.valid) {
    case 1: cp = b(0); break;
    // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    default: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
  }
  return p.valid;
}

// The branch is picked by the value's range alone. For example, 0xE9 is below 0x800, so it is
// written as 0xC0 | 3 = C3 and then 0x80 | 0x29 = A9.
void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace velm::utf8
