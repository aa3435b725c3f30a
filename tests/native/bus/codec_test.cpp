/*
 * Tests the byte layout Codec::encode gives a text and that Codec::decode takes it back, then
 * which payloads decode refuses. A payload ends in an eight-byte root: texts of up to eight bytes
 * sit inside it with the rest filled, and longer texts come first with the root after them. Every
 * encode row is also decoded again for a round trip. A separate table feeds decode hand-made
 * payloads whose root points outside the payload or at bytes that are not valid UTF-8. A text of
 * 2^30 bytes is refused by encode.
 */
#include "bus/codec.hpp"

#include <sys/mman.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

// Taking ints lets the tables write literals such as 0xFF without casts; the vector's range
// constructor narrows each one to a byte.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

// Text bytes first, tail after: the order of every out-of-line payload, where the root follows the
// text.
std::vector<std::uint8_t> concat(std::string_view text, std::vector<std::uint8_t> tail) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct EncodeCase {
  const char* name;
  std::string text;
  std::vector<std::uint8_t> payload;
};

const std::string k100(100, 'a');
const std::string k63(63, 'x');
const std::string k64(64, 'x');
// Five two-byte characters, ten bytes: the length counts bytes, so this text goes out of line
// though it has only five characters.
const std::string kFiveTwoByte = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";

// The empty text still gets a full root; nine bytes is the first length that no longer fits in the
// root.
const EncodeCase kEncodeCases[] = {
    {"empty", "", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {"abc", "abc", bytes({0x61, 0x62, 0x63, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
    {"eight_fill_the_root", "abcdefgh", bytes({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68})},
    {"nine_is_first_out_of_line", "abcdefghi", concat("abcdefghi", bytes({0x89, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF}))},
    {"twelve", "abcdefghijkl", concat("abcdefghijkl", bytes({0x8C, 0, 0, 0, 0xF4, 0xFF, 0xFF, 0xFF}))},
    {"sixty_three", k63, concat(k63, bytes({0xBF, 0, 0, 0, 0xC1, 0xFF, 0xFF, 0xFF}))},
    {"sixty_four", k64, concat(k64, bytes({0x80, 0x01, 0, 0, 0xC0, 0xFF, 0xFF, 0xFF}))},
    {"hundred", k100, concat(k100, bytes({0xA4, 0x01, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF}))},
    {"two_byte_chars_count_by_bytes", kFiveTwoByte, concat(kFiveTwoByte, bytes({0x8A, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF}))},
};

TEST(Codec, EncodesTheWireLayoutAndDecodesItBack) {
  for (const auto& c : kEncodeCases) {
    SCOPED_TRACE(c.name);
    auto encoded = Codec::encode(c.text);
    // Inside the loop an ASSERT returns from the whole test, so the rows after a failing one are
    // not run.
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, c.payload);
    auto decoded = Codec::decode(*encoded);
    ASSERT_TRUE(decoded) << decoded.error().display();
    EXPECT_EQ(*decoded, c.text);
  }
}

TEST(Codec, RefusesTextsOfTwoToTheThirtyBytes) {
  // 2^30 = 1,073,741,824 bytes, the length the test name says encode refuses.
  constexpr std::size_t kTooLong = std::size_t{1} << 30;
  // Untouched anonymous pages: a readable range of that length that costs no memory.
  void* pages = mmap(nullptr, kTooLong, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto encoded = Codec::encode(std::string_view(static_cast<const char*>(pages), kTooLong));
  // Unmapping before the asserts keeps an early return from leaving the gigabyte mapped.
  munmap(pages, kTooLong);
  ASSERT_FALSE(encoded);
  // The refusal carries no message of its own, only this generic display text.
  EXPECT_EQ(encoded.error().display(), "failed without error information");
}

struct DecodeCase {
  const char* name;
  std::vector<std::uint8_t> payload;
  std::optional<std::string> text;  // nullopt: must fail
};

// Fewer than eight bytes fail; bytes before an inline root are ignored; a zero length field gives
// the empty text. A root whose text would start before the payload, run past the root or be longer
// than the payload fails. A root may point further back, leaving bytes on either side unread.
// Invalid UTF-8 fails both inline and out of line.
const DecodeCase kDecodeCases[] = {
    {"no_bytes", {}, std::nullopt},
    {"seven_bytes", bytes({0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
    {"length_field_zero_is_empty", bytes({0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x80}), ""},
    {"bytes_before_inline_root_ignored", concat("zzzz", bytes({0x61, 0x62, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})), "ab"},
    {"offset_before_payload_start", concat("abcdefghi", bytes({0x89, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF})), std::nullopt},
    {"text_runs_past_root_end", concat("abcdefghi", bytes({0x89, 0, 0, 0, 0x01, 0, 0, 0})), std::nullopt},
    {"text_longer_than_payload", bytes({0x89, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
    {"root_pointing_at_bytes_further_back", concat("xxabcdefghiyy", bytes({0x89, 0, 0, 0, 0xF5, 0xFF, 0xFF, 0xFF})), "abcdefghi"},
    {"inline_invalid_utf8", bytes({0xC3, 0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), std::nullopt},
    {"out_of_line_invalid_utf8", concat("abcdefgh\xC0", bytes({0x89, 0, 0, 0, 0xF7, 0xFF, 0xFF, 0xFF})), std::nullopt},
};

TEST(Codec, DecodesOnlyWhatLiesInsideThePayload) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.name);
    auto decoded = Codec::decode(c.payload);
    // A row without text checks only that decoding fails, not which error it gives.
    if (c.text) {
      ASSERT_TRUE(decoded) << decoded.error().display();
      EXPECT_EQ(*decoded, *c.text);
    } else {
      EXPECT_FALSE(decoded);
    }
  }
}

}  // namespace
}  // namespace velm::bus
