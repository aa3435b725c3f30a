// The file formats the loader reads, told apart by the file name's extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velm::config {

class ConfigFormat {
 public:
  enum Value : std::uint8_t { Toml, Yaml, Json };

  constexpr ConfigFormat(Value value) : value_(value) {}  // NOLINT: used like the enum it wraps
  constexpr operator Value() const { return value_; }    // NOLINT

  // The format named by the extension of the path's last component, compared without case:
  // "toml", "yaml" or "yml", "json". A name that is only an extension (".json") has none.
  static std::optional<ConfigFormat> from_path(std::string_view path);

 private:
  Value value_;
};

}  // namespace velm::config
