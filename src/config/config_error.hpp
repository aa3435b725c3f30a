// The failures of the configuration loader. Every alternative carries one text: a path, or
// the display text of the error it wraps.
#pragma once

#include <string>
#include <variant>

namespace velm::config {

struct ConfigError {
  struct Io { std::string payload; };
  struct UnsupportedFormat { std::string payload; };  // a path
  struct TomlParse { std::string payload; };
  struct YamlParse { std::string payload; };
  struct Json { std::string payload; };
  struct NotFound { std::string payload; };  // a path
  struct Merge { std::string payload; };
  struct Load { std::string payload; };
  struct Custom { std::string payload; };

  std::variant<Io, UnsupportedFormat, TomlParse, YamlParse, Json, NotFound, Merge, Load, Custom> kind;

  std::string display() const;
};

}  // namespace velm::config
