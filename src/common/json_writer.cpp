/*
 * Writes compact JSON. JsonWriter streams tokens into a string the caller owns and puts a comma
 * before each value or key that follows a sibling; append_json_string escapes text. Opening a
 * container or writing a key clears the comma flag, so the first entry gets none, and closers set
 * it again. value() walks a Json tree recursively through the same calls.
 */
#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "common/float_text.hpp"

namespace velm {

void append_json_string(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // plain marks the start of the bytes not yet copied, so each unescaped stretch is appended in
  // one call. Bytes at or above 0x80 pass through unchanged.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(value.data() + plain, value.size() - plain);
  out.push_back('"');
}

// need_comma_ is true after a finished value at the current level. For example, begin_object,
// key("a"), number(1), key("b") yields {"a":1,"b".
void JsonWriter::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

void JsonWriter::begin_object() {
  separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_.push_back(':');
  need_comma_ = false;
}

void JsonWriter::begin_array() {
  separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::string(std::string_view value) {
  separate();
  append_json_string(out_, value);
}

void JsonWriter::number(std::uint64_t value) {
  separate();
  // 24 bytes hold the 20 digits of the largest uint64, or a minus sign and 19 digits for int64.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(std::int64_t value) {
  separate();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  out_ += shortest_text(value);
}

void JsonWriter::number(float value) {
  if (!std::isfinite(value)) return null();
  separate();
  out_ += shortest_text(value);
}

void JsonWriter::value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    // Discarded and binary values have no JSON text, so they are written as null.
    case Json::value_t::discarded:
    case Json::value_t::binary: return null();
    case Json::value_t::boolean: return boolean(v.get<bool>());
    case Json::value_t::number_unsigned: return number(v.get<std::uint64_t>());
    case Json::value_t::number_integer: return number(v.get<std::int64_t>());
    case Json::value_t::number_float: return number(v.get<double>());
    case Json::value_t::string: return string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      begin_array();
      for (const auto& item : v) value(item);
      return end_array();
    case Json::value_t::object:
      begin_object();
      for (const auto& [name, item] : v.items()) {
        key(name);
        value(item);
      }
      return end_object();
  }
}

}  // namespace velm
