// A pull reader over JSON text: the fast path under every record reader. It validates as it
// goes and fails with the wire peers' syntax messages ("EOF while parsing a value",
// "trailing characters", ...); failures unwind as `json_text::Failure` to the reader's entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velm::json_text {

// Thrown inside the readers only; entry points turn it into an error value.
struct Failure {
  std::string message;
  std::size_t offset;
};

enum class Token { Null, False, True, Number, String, Array, Object };

struct Number {
  enum class Kind { Unsigned, Signed, Float } kind;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

class Cursor {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Cursor(std::string_view text) : text_(text) {}

  [[noreturn]] void fail(std::string message) const;

  // The kind of the next value, after skipping white space.
  Token peek() {
    switch (next_significant("EOF while parsing a value")) {
      case 'n': return Token::Null;
      case 't': return Token::True;
      case 'f': return Token::False;
      case '"': return Token::String;
      case '[': return Token::Array;
      case '{': return Token::Object;
      default: return number_or_fail();
    }
  }
  void read_null();
  bool read_bool();
  Number read_number();
  // Reads a plain non-negative integer of at most 18 digits (no fraction, no exponent, no
  // leading zero); false, with nothing consumed, for any other text.
  bool read_small_unsigned(std::uint64_t& out) {
    std::size_t i = pos_;
    std::uint64_t value = 0;
    while (i < text_.size() && i - pos_ < 18 && text_[i] >= '0' && text_[i] <= '9')
      value = value * 10 + static_cast<std::uint64_t>(text_[i++] - '0');
    const std::size_t length = i - pos_;
    if (length == 0 || (length > 1 && text_[pos_] == '0')) return false;
    if (i < text_.size()) {
      const char next = text_[i];
      if ((next >= '0' && next <= '9') || next == '.' || next == 'e' || next == 'E') return false;
    }
    pos_ = i;
    out = value;
    return true;
  }
  void read_string(std::string& out);
  // The string at the cursor as a view: into the text when it has no escapes, else into `scratch`.
  std::string_view read_string_view(std::string& scratch);
  void skip_value();
  Json read_json();

  void begin_object();
  // Moves to the next member; false after the closing brace. The cursor is then at the value.
  bool next_member(bool first, std::string_view& key, std::string& scratch);
  void begin_array();
  // Moves to the next element; false after the closing bracket.
  bool next_element(bool first);
  // Only white space may follow the value read.
  void finish();

  struct Mark {
    std::size_t pos;
    int depth;
  };
  Mark mark() const { return {pos_, depth_}; }
  void reset(Mark m) {
    pos_ = m.pos;
    depth_ = m.depth;
  }
  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

 private:
  void skip_ws() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
      ++pos_;
    }
  }
  char next_significant(const char* eof_message) {
    skip_ws();
    if (pos_ >= text_.size()) fail(eof_message);
    return text_[pos_];
  }
  Token number_or_fail();
  void enter();
  // The first significant character of the next item of a container; nothing after its closer.
  std::optional<char> next_item(bool first, char closer, const char* eof_message, const char* separator_message);
  void expect_ident(std::string_view rest);
  std::size_t scan_string_plain(std::size_t from) const;
  void decode_string(std::string& out);
  char32_t read_hex4();
  void skip_string();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace velm::json_text
