/*
 * Implements the error texts and primitive readers of the record kit. Each Reader failure method
 * builds a message and calls fail, which does not return, so callers chain checks without else
 * branches. Integer codecs check their range against the Number kind the cursor reports. The
 * detail helpers back the entry points: the UTF-8 check, turning a cursor failure into a ReadError
 * with line and column, and writing a Json back to text.
 */
#include "common/record.hpp"

#include <limits>

#include "common/debug_text.hpp"
#include "common/float_text.hpp"
#include "common/utf8.hpp"

namespace velm::record {
namespace {

using json_text::Number;
using json_text::Token;

// Floats use the shortest round-trip text, so 1.5 shows as floating point `1.5`.
std::string describe(const Number& n) {
  switch (n.kind) {
    case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::Float: break;
  }
  return "floating point `" + shortest_text(n.f) + "`";
}

// Shared range check for the unsigned codecs. A float is a wrong type, while a Signed number or
// one above max is a wrong value; 300 read as u8 fails with invalid value: integer `300`, expected
// u8.
std::uint64_t read_unsigned(Reader& r, std::uint64_t max, std::string_view expecting) {
  if (r.peek() != Token::Number) r.invalid_type(expecting);
  std::uint64_t small = 0;
  // The fast path skips building a full Number, but its result still needs the max check.
  if (r.read_small_unsigned(small)) {
    if (small > max) r.invalid_value(Number{Number::Kind::Unsigned, small, 0, 0}, expecting);
    return small;
  }
  const Number n = r.read_number();
  if (n.kind == Number::Kind::Float) r.invalid_type(n, expecting);
  if (n.kind == Number::Kind::Signed || n.u > max) r.invalid_value(n, expecting);
  return n.u;
}

Position position_of(std::string_view text, std::size_t offset) {
  Position p{1, 0};
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start + (offset < text.size() ? 1 : 0);
  return p;
}

}  // namespace

std::string ReadError::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

void Reader::invalid_type(std::string_view expecting) {
  std::string found;
  // The value is consumed only so it can be described; the failure follows in every case.
  switch (peek()) {
    case Token::Null:
      read_null();
      found = "null";
      break;
    case Token::True:
    case Token::False: found = read_bool() ? "boolean `true`" : "boolean `false`"; break;
    // The Number overload fails by itself and is [[noreturn]], so this case never falls into the
    // String case.
    case Token::Number: invalid_type(read_number(), expecting);
    case Token::String: {
      std::string s;
      read_string(s);
      found = "string " + debug_quoted(s);
      break;
    }
    case Token::Array: found = "sequence"; break;
    case Token::Object: found = "map"; break;
  }
  fail("invalid type: " + found + ", expected " + std::string(expecting));
}

void Reader::invalid_type(const Number& found, std::string_view expecting) {
  fail("invalid type: " + describe(found) + ", expected " + std::string(expecting));
}

void Reader::invalid_value(const Number& found, std::string_view expecting) {
  fail("invalid value: " + describe(found) + ", expected " + std::string(expecting));
}

void Reader::invalid_length(std::size_t length, std::string_view expecting) {
  fail("invalid length " + std::to_string(length) + ", expected " + std::string(expecting));
}

void Reader::missing_field(std::string_view name) { fail("missing field `" + std::string(name) + "`"); }

void Reader::duplicate_field(std::string_view name) { fail("duplicate field `" + std::string(name) + "`"); }

// Formats the expected tags as nothing, one name, "`a` or `b`" for two, or "one of `a`, `b`, `c`"
// for three or more.
void Reader::unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
  std::string expected;
  if (count == 0) {
    expected = "no variants";
  } else if (count == 1) {
    expected = "`" + std::string(names[0]) + "`";
  } else if (count == 2) {
    expected = "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) expected += ", ";
      expected += "`" + std::string(names[i]) + "`";
    }
  }
  fail("unknown variant `" + std::string(name) + "`, expected " + expected);
}

void Reader::surplus_elements(std::size_t used) {
  // Outside buffered reading, a longer array is reported as trailing characters. Inside it, the
  // rest is skipped to count the full length. The loop skips first because the caller's
  // next_element already stepped onto a surplus element. With used 2 and four elements, the
  // message is invalid length 4, expected 2 elements in sequence.
  if (!buffered_) fail("trailing characters");
  std::size_t length = used;
  do {
    skip_value();
    ++length;
  } while (next_element(false));
  invalid_length(length, std::to_string(used) + (used == 1 ? " element in sequence" : " elements in sequence"));
}

void Codec<std::string>::read(Reader& r, std::string& out) {
  if (r.peek() != Token::String) r.invalid_type("a string");
  r.read_string(out);
}

void Codec<bool>::read(Reader& r, bool& out) {
  const Token token = r.peek();
  if (token != Token::True && token != Token::False) r.invalid_type("a boolean");
  out = r.read_bool();
}

void Codec<std::int32_t>::read(Reader& r, std::int32_t& out) {
  if (r.peek() != Token::Number) r.invalid_type("i32");
  const Number n = r.read_number();
  if (n.kind == Number::Kind::Float) r.invalid_type(n, "i32");
  // Unsigned values are compared against the int32 maximum and Signed ones against the int32
  // minimum.
  const bool fits = n.kind == Number::Kind::Unsigned ? n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                                                     : n.i >= std::numeric_limits<std::int32_t>::min();
  if (!fits) r.invalid_value(n, "i32");
  out = n.kind == Number::Kind::Unsigned ? static_cast<std::int32_t>(n.u) : static_cast<std::int32_t>(n.i);
}

void Codec<std::uint8_t>::read(Reader& r, std::uint8_t& out) {
  out = static_cast<std::uint8_t>(read_unsigned(r, std::numeric_limits<std::uint8_t>::max(), "u8"));
}

void Codec<std::uint32_t>::read(Reader& r, std::uint32_t& out) {
  out = static_cast<std::uint32_t>(read_unsigned(r, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

void Codec<std::uint64_t>::read(Reader& r, std::uint64_t& out) {
  out = read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "u64");
}

void Codec<float>::read(Reader& r, float& out) {
  if (r.peek() != Token::Number) r.invalid_type("f32");
  const Number n = r.read_number();
  switch (n.kind) {
    case Number::Kind::Unsigned: out = static_cast<float>(n.u); break;
    case Number::Kind::Signed: out = static_cast<float>(n.i); break;
    case Number::Kind::Float: out = static_cast<float>(n.f); break;
  }
}

namespace detail {

std::string with_elements(std::string_view name, std::size_t count) {
  // Builds the expectation text for arrays that end early, e.g. "struct Usage with 3 elements".
  return std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::optional<ReadError> check_utf8(std::string_view text) {
  const std::size_t bad = utf8::first_invalid(text);
  if (bad == std::string_view::npos) return std::nullopt;
  return ReadError{"invalid unicode code point", position_of(text, bad)};
}

ReadError to_error(const json_text::Failure& failure, std::string_view text, bool with_position) {
  ReadError e{failure.message, std::nullopt};
  // Only text reads get a position. read_parsed passes false because its text is regenerated from
  // a Json, so the offsets would not match the caller's input.
  if (with_position) e.position = position_of(text, failure.offset);
  return e;
}

Json parse_written(const std::string& text) {
  // Strings built natively may hold ill-formed UTF-8, which the JSON parser refuses.
  if (utf8::first_invalid(text) != std::string_view::npos) return Json::parse(utf8::repair(text));
  return Json::parse(text);
}

std::string to_text(const Json& value) {
  std::string out;
  JsonWriter w(out);
  w.value(value);
  return out;
}

}  // namespace detail
}  // namespace velm::record
