// Compact JSON text written in the caller's member order (records keep their declared order,
// unlike JSON values whose keys sort). Numbers use the shortest round-trip text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace velm {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void key(std::string_view name);
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void string(std::string_view value);
  void number(std::uint64_t value);
  void number(std::int64_t value);
  void number(double value);  // null when not finite
  void number(float value);   // null when not finite
  void value(const Json& value);

 private:
  void separate();

  std::string& out_;
  bool need_comma_ = false;
};

void append_json_string(std::string& out, std::string_view value);

}  // namespace velm
