/*
 * Each reader expects pos_ on its value's first character, as peek leaves it, and leaves pos_ just
 * past the value; any error throws Failure carrying pos_. A container is walked by begin_object or
 * begin_array, then by repeated next_member or next_element calls whose first argument is true
 * only on the first call; enter raises depth_ and reaching the closer lowers it. Strings are
 * scanned a word at a time, and numbers take an exact fast path before std::from_chars.
 */
#include "common/json_cursor.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

#include "common/utf8.hpp"

namespace velm::json_text {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// True when one of the eight bytes is '"', '\\' or a control character.
inline bool has_special(std::uint64_t w) {
  // (x - 0x01 in every byte) & ~x has some high bit set exactly when a byte of x is zero, and the
  // same with 0x20 flags bytes below space; ~w drops bytes at or above 0x80. A hit only says the
  // word holds such a byte, so the caller finds which byte one at a time.
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  const std::uint64_t zero_q = (quote - kOnes) & ~quote;
  const std::uint64_t zero_s = (slash - kOnes) & ~slash;
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  return ((zero_q | zero_s | below_space) & kHighs) != 0;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void Cursor::fail(std::string message) const { throw Failure{std::move(message), pos_}; }

void Cursor::enter() {
  // The first container makes depth_ 1, so at most 127 containers can be open at once.
  if (++depth_ >= kMaxDepth) fail("recursion limit exceeded");
}

Token Cursor::number_or_fail() {
  if (text_[pos_] == '-' || is_digit(text_[pos_])) return Token::Number;
  fail("expected value");
}

// Checks the letters after the first one, which peek already saw. "nul" at the end of the text
// fails as EOF and "nulx" as a wrong ident; text right after a whole word is left to whatever
// reads next.
void Cursor::expect_ident(std::string_view rest) {
  for (char c : rest) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != c) fail("expected ident");
    ++pos_;
  }
}

void Cursor::read_null() {
  ++pos_;
  expect_ident("ull");
}

bool Cursor::read_bool() {
  const bool value = text_[pos_++] == 't';
  expect_ident(value ? "rue" : "alse");
  return value;
}

Number Cursor::read_number() {
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto at_end = [&] { return pos_ >= text_.size(); };
  if (at_end()) fail("EOF while parsing a value");
  // All digits, integer and fraction, go into one mantissa while they fit: most numbers then
  // convert exactly without the general decimal parser.
  std::uint64_t mantissa = 0;
  int digits = 0;
  bool overflow = false;
  auto take_digits = [&](int& count) {
    while (!at_end() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // mantissa * 10 + digit would pass UINT64_MAX exactly when this holds. From then on digits
      // are only counted, and the number goes to from_chars.
      if (mantissa > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) mantissa = mantissa * 10 + digit;
      ++count;
      ++pos_;
    }
  };
  if (text_[pos_] == '0') {
    ++pos_;
    ++digits;
    // A leading zero stands alone: "0" and "0.5" pass, but "01" fails.
    if (!at_end() && is_digit(text_[pos_])) fail("invalid number");
  } else if (is_digit(text_[pos_])) {
    take_digits(digits);
  } else {
    fail("invalid number");
  }
  bool is_float = false;
  int fraction_digits = 0;
  if (!at_end() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) fail("invalid number");
    take_digits(fraction_digits);
  }
  bool negative_exponent = false;
  int exponent = 0;
  if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) negative_exponent = text_[pos_++] == '-';
    if (at_end()) fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) fail("invalid number");
    while (!at_end() && is_digit(text_[pos_])) {
      // The exponent stops growing at 100000 so the int cannot overflow. Such a scale lies outside
      // the fast path, and from_chars reads the full text anyway.
      if (exponent < 100000) exponent = exponent * 10 + (text_[pos_] - '0');
      ++pos_;
    }
  }
  Number n{};
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = mantissa;
      return n;
    }
    // "-0" has no signed integer form; the peers read it as the float -0.0.
    if (mantissa != 0 && mantissa <= (static_cast<std::uint64_t>(INT64_MAX) + 1)) {
      n.kind = Number::Kind::Signed;
      // mantissa may reach 2^63, so "-9223372036854775808" yields INT64_MIN while one more gives a
      // float. 0 - mantissa wraps in unsigned and converts back to the negative value.
      n.i = static_cast<std::int64_t>(0 - mantissa);
      return n;
    }
  }
  n.kind = Number::Kind::Float;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // "12.5e3" gives mantissa 125, one fraction digit and exponent 3, so scale 2 and 125 * 1e2 =
  // 12500. "0.05" gives mantissa 5 with scale -2.
  const int scale = (negative_exponent ? -exponent : exponent) - fraction_digits;
  if (!overflow && mantissa <= (1ULL << 53) && scale >= -22 && scale <= 22) {
    // Both operands are exact doubles, so one rounding gives the correctly rounded value.
    const double m = static_cast<double>(mantissa);
    n.f = scale < 0 ? m / kPowers[-scale] : m * kPowers[scale];
    // Negating after the division turns "-0" and "-0.0" into the float -0.0.
    if (negative) n.f = -n.f;
    return n;
  }
  const auto res = std::from_chars(text_.data() + start, text_.data() + pos_, n.f);
  if (res.ec == std::errc::result_out_of_range) {
    // On out of range, a negative exponent or an integer part of 0 counts as underflow and gives a
    // zero with the number's sign; any other number fails.
    const bool below_one = text_[start + (negative ? 1 : 0)] == '0';
    if (!negative_exponent && !below_one) fail("number out of range");
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

std::size_t Cursor::scan_string_plain(std::size_t from) const {
  const char* data = text_.data();
  const std::size_t size = text_.size();
  std::size_t i = from;
  // Only whole 8-byte words are loaded, through memcpy so alignment does not matter. The tail, and
  // a word that flagged a hit, are checked byte by byte, cast to unsigned so bytes at or above
  // 0x80 count as plain text.
  while (i + 8 <= size) {
    std::uint64_t w;
    std::memcpy(&w, data + i, 8);
    if (has_special(w)) break;
    i += 8;
  }
  while (i < size) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '"' || c == '\\' || c < 0x20) return i;
    ++i;
  }
  return i;
}

// Reads exactly four hex digits in either case, most significant first.
char32_t Cursor::read_hex4() {
  char32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const int h = hex_value(text_[pos_]);
    if (h < 0) fail("invalid escape");
    value = value * 16 + static_cast<char32_t>(h);
    ++pos_;
  }
  return value;
}

void Cursor::decode_string(std::string& out) {
  for (;;) {
    const std::size_t stop = scan_string_plain(pos_);
    out.append(text_.data() + pos_, stop - pos_);
    pos_ = stop;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    switch (text_[pos_++]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        char32_t cp = read_hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            fail("unexpected end of hex escape");
          pos_ += 2;
          const char32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default:
        // Steps back so the failure offset points at the bad escape letter.
        --pos_;
        fail("invalid escape");
    }
  }
}

void Cursor::read_string(std::string& out) {
  ++pos_;
  out.clear();
  decode_string(out);
}

std::string_view Cursor::read_string_view(std::string& scratch) {
  // When the string has no escape, the view points into text_ and lives as long as it does.
  // Otherwise decoding restarts at the string's start into scratch, and the view lasts only until
  // scratch is reused.
  const std::size_t start = ++pos_;
  const std::size_t stop = scan_string_plain(start);
  if (stop < text_.size() && text_[stop] == '"') {
    pos_ = stop + 1;
    return text_.substr(start, stop - start);
  }
  scratch.clear();
  decode_string(scratch);
  return scratch;
}

void Cursor::skip_string() {
  ++pos_;
  for (;;) {
    pos_ = scan_string_plain(pos_);
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    const char e = text_[pos_++];
    if (e == 'u') {
      read_hex4();
    } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
      --pos_;
      fail("invalid escape");
    }
  }
}

void Cursor::skip_value() {
  std::string scratch;
  std::string_view key;
  switch (peek()) {
    case Token::Null: read_null(); return;
    case Token::True:
    case Token::False: read_bool(); return;
    case Token::Number: read_number(); return;
    case Token::String: skip_string(); return;
    case Token::Array:
      begin_array();
      // Nesting here is bounded, because each nested container passes through enter.
      for (bool first = true; next_element(first); first = false) skip_value();
      return;
    case Token::Object:
      begin_object();
      for (bool first = true; next_member(first, key, scratch); first = false) skip_value();
      return;
  }
}

Json Cursor::read_json() {
  switch (peek()) {
    case Token::Null: read_null(); return nullptr;
    case Token::True:
    case Token::False: return read_bool();
    case Token::Number: {
      const Number n = read_number();
      if (n.kind == Number::Kind::Unsigned) return n.u;
      if (n.kind == Number::Kind::Signed) return n.i;
      return n.f;
    }
    case Token::String: {
      std::string s;
      read_string(s);
      return s;
    }
    case Token::Array: {
      Json array = Json::array();
      begin_array();
      for (bool first = true; next_element(first); first = false) array.push_back(read_json());
      return array;
    }
    case Token::Object: {
      Json object = Json::object();
      std::string scratch;
      std::string_view key;
      begin_object();
      for (bool first = true; next_member(first, key, scratch); first = false) {
        std::string name(key);
        // A repeated key keeps the value read last.
        object[std::move(name)] = read_json();
      }
      return object;
    }
  }
  return nullptr;
}

void Cursor::begin_object() {
  ++pos_;
  enter();
}

// An empty container closes on the first call. After that, each item needs a leading comma, and a
// closer right after a comma fails as a trailing comma. Reaching the closer undoes enter's depth
// step.
std::optional<char> Cursor::next_item(bool first, char closer, const char* eof_message, const char* separator_message) {
  char c = next_significant(eof_message);
  if (c == closer) {
    ++pos_;
    --depth_;
    return std::nullopt;
  }
  if (!first) {
    if (c != ',') fail(separator_message);
    ++pos_;
    c = next_significant(eof_message);
    if (c == closer) fail("trailing comma");
  }
  return c;
}

bool Cursor::next_member(bool first, std::string_view& key, std::string& scratch) {
  static constexpr const char* kEof = "EOF while parsing an object";
  const std::optional<char> c = next_item(first, '}', kEof, "expected `,` or `}`");
  if (!c) return false;
  if (*c != '"') fail("key must be a string");
  key = read_string_view(scratch);
  if (next_significant(kEof) != ':') fail("expected `:`");
  // The cursor stops just past the colon; the value's reader skips the white space through peek.
  ++pos_;
  return true;
}

void Cursor::begin_array() {
  ++pos_;
  enter();
}

bool Cursor::next_element(bool first) {
  return next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`").has_value();
}

void Cursor::finish() {
  skip_ws();
  if (pos_ < text_.size()) fail("trailing characters");
}

}  // namespace velm::json_text
