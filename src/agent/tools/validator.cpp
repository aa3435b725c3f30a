/*
 * Checks tool-call arguments against a JSON schema by recursion. validate_object checks the
 * required names, then passes each listed property that is present to validate_field.
 * validate_field dispatches on the property's "type", going into validate_items for arrays and
 * back into validate_object for objects. The first mismatch found ends the walk and comes back as
 * a SchemaMismatch error.
 */
#include "agent/tools/validator.hpp"

#include <cctype>
#include <string>

namespace velm::agent::tools::validator {

namespace {

Err<error::ToolError> mismatch(std::string message) {
  return err(error::ToolError{error::ToolError::SchemaMismatch{std::move(message)}});
}

// Used only to name the value's kind in mismatch messages; anything that is not null, boolean,
// number, string or array is reported as "object".
const char* kind_of(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

// Only the characters of text are lowered, so word must already be lowercase: "INF" matches "inf".
bool equals_ignoring_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
  }
  return true;
}

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return at;
}

// The whole text is one floating-point number: an optional sign, then digits with an optional
// point and exponent, or one of the words inf, infinity and nan in any case.
bool reads_as_number(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (equals_ignoring_case(text, "inf") || equals_ignoring_case(text, "infinity") || equals_ignoring_case(text, "nan")) {
    return true;
  }
  // digits counts the digits on both sides of the point, so "1." and ".5" pass but "." alone
  // fails. Trace "-1.5e3": the sign goes, at=1 and digits=1, the point adds one more (after=3),
  // "e" moves at to 4, the exponent digit moves it to 5, which equals the size, so the result is
  // true.
  std::size_t at = skip_digits(text, 0);
  std::size_t digits = at;
  if (at < text.size() && text[at] == '.') {
    std::size_t after = skip_digits(text, at + 1);
    digits += after - at - 1;
    at = after;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    std::size_t after = skip_digits(text, at);
    // An exponent mark needs at least one digit, so "1e" and "1e+" fail.
    if (after == at) return false;
    at = after;
  }
  return at == text.size();
}

bool is_numeric(const Json& value) {
  // Numeric strings count, so "42" or "nan" passes a number check; "integer" uses this same test,
  // so 1.5 passes it too.
  return value.is_number() || (value.is_string() && reads_as_number(value.get_ref<const std::string&>()));
}

Result<void, error::ToolError> validate_items(std::string_view field, const Json& schema, const Json& array) {
  auto items = schema.find("items");
  if (items == schema.end()) return {};
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Elements are named by index in messages, so the third element of "tags" is "tags[2]"; the
    // first failing element ends the loop.
    std::string element = std::string(field) + "[" + std::to_string(i) + "]";
    if (auto checked = validate_field(element, *items, array[i]); !checked) return checked;
  }
  return {};
}

}  // namespace

Result<void, error::ToolError> validate_object(const Json& schema, const Json& args) {
  if (!args.is_object()) return mismatch("args must be an object");
  if (!schema.is_object() || schema.empty()) return {};

  // "required" is checked only when it is an array; a field given with a null value still counts
  // as present.
  if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
    for (const Json& name : *required) {
      if (!name.is_string()) return mismatch("invalid required field name");
      if (!args.contains(name.get_ref<const std::string&>())) {
        return mismatch("missing required field: " + name.get<std::string>());
      }
    }
  }
  // Properties come in ascending key order: JSON objects keep their keys sorted.
  if (auto properties = schema.find("properties"); properties != schema.end() && properties->is_object()) {
    for (const auto& [key, property] : properties->items()) {
      auto value = args.find(key);
      // Absent fields are skipped, and argument members not named under "properties" are never
      // checked; a nested failure names only its own key, not the path to it.
      if (value == args.end()) continue;
      if (auto checked = validate_field(key, property, *value); !checked) return checked;
    }
  }
  return {};
}

Result<void, error::ToolError> validate_field(std::string_view field, const Json& schema, const Json& value) {
  if (!schema.is_object()) return {};
  auto type_entry = schema.find("type");
  // A property with no string "type" is accepted unchecked; a type name not matched below also
  // leaves passes true.
  if (type_entry == schema.end() || !type_entry->is_string()) return {};
  const std::string& type = type_entry->get_ref<const std::string&>();

  bool passes = true;
  if (type == "null") {
    passes = value.is_null();
  } else if (type == "boolean") {
    passes = value.is_boolean();
  } else if (type == "string") {
    passes = value.is_string();
  } else if (type == "number" || type == "integer") {
    passes = is_numeric(value);
  } else if (type == "array") {
    if (value.is_array()) return validate_items(field, schema, value);
    passes = false;
  } else if (type == "object") {
    // A nested object is checked against this same schema object, so its "required" and
    // "properties" sit beside its "type".
    if (value.is_object()) return validate_object(schema, value);
    passes = false;
  }
  if (passes) return {};
  // For example, {"age": "ten"} under {"type": "number"} gives "field 'age' expected type number,
  // got string".
  return mismatch("field '" + std::string(field) + "' expected type " + type + ", got " + kind_of(value));
}

}  // namespace velm::agent::tools::validator
