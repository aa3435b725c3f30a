// Reading TOML and YAML text into the JSON value model. Failures come back as the reader's
// own error text.
#pragma once

#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace velm::config {

// Tables become objects; integers keep their sign (>= 0 unsigned); dates and times become
// their TOML text. path only names the document in positions.
Result<Json, std::string> toml_to_json(std::string_view text, std::string_view path);

// Exactly one document. Quoted scalars stay strings; plain scalars that read as YAML 1.2
// core-schema nulls, booleans, integers or floats become those.
Result<Json, std::string> yaml_to_json(std::string_view text);

}  // namespace velm::config
