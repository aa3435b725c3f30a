/*
 * Table-driven tests of validator::validate_object. It checks a JSON argument value against a
 * small part of JSON Schema: the required names, each property's type, array items, and nested
 * objects checked by recursion. Every failure comes back as error::ToolError SchemaMismatch
 * carrying the case's text. Type checks are loose. "integer" accepts fractions and numeric
 * strings, and "number" accepts strings in float syntax, including exponents, a leading point and
 * infinity in any case. Unknown types, types that are not text, and keys missing from properties
 * all pass.
 */
#include "agent/tools/validator.hpp"

#include <gtest/gtest.h>

namespace velm::agent::tools {
namespace {

struct Case {
  const char* name;
  const char* schema;
  const char* args;
  const char* failure;  // nullptr: the arguments pass
};

// A non-text entry in required fails before a missing name listed after it. Properties are checked
// in sorted key order, so "a" is reported even though "b" is written first. Nested failures name
// only the inner key, while array items add the index, as in 'a[1]'.
const Case kCases[] = {
    {"non-object args", R"({})", R"([1])", "args must be an object"},
    {"null args", R"({"type":"object"})", R"(null)", "args must be an object"},
    {"empty schema takes any object", R"({})", R"({"a":1})", nullptr},
    {"schema not an object", R"("x")", R"({"a":1})", nullptr},
    {"required present", R"({"required":["a"]})", R"({"a":null})", nullptr},
    {"required missing", R"({"required":["a","b"]})", R"({"a":1})", "missing required field: b"},
    {"required not a text comes first", R"({"required":[3,"missing"]})", R"({})", "invalid required field name"},
    {"required not an array", R"({"required":"a"})", R"({})", nullptr},
    {"extra args pass", R"({"properties":{"a":{"type":"string"}}})", R"({"b":1})", nullptr},
    {"string", R"({"properties":{"s":{"type":"string"}}})", R"({"s":"x"})", nullptr},
    {"string given number", R"({"properties":{"s":{"type":"string"}}})", R"({"s":1})",
     "field 's' expected type string, got number"},
    {"boolean given text", R"({"properties":{"b":{"type":"boolean"}}})", R"({"b":"true"})",
     "field 'b' expected type boolean, got string"},
    {"null", R"({"properties":{"n":{"type":"null"}}})", R"({"n":null})", nullptr},
    {"null given object", R"({"properties":{"n":{"type":"null"}}})", R"({"n":{}})",
     "field 'n' expected type null, got object"},
    {"integer takes a fraction", R"({"properties":{"i":{"type":"integer"}}})", R"({"i":1.5})", nullptr},
    {"integer takes a numeric text", R"({"properties":{"i":{"type":"integer"}}})", R"({"i":"12"})", nullptr},
    {"number takes an exponent text", R"({"properties":{"i":{"type":"number"}}})", R"({"i":"-1.5e3"})", nullptr},
    {"number takes inf in any case", R"({"properties":{"i":{"type":"number"}}})", R"({"i":"+Infinity"})", nullptr},
    {"number takes a bare point fraction", R"({"properties":{"i":{"type":"number"}}})", R"({"i":".5"})", nullptr},
    {"number refuses a lone point", R"({"properties":{"i":{"type":"number"}}})", R"({"i":"."})",
     "field 'i' expected type number, got string"},
    {"number refuses blanks", R"({"properties":{"i":{"type":"number"}}})", R"({"i":" 1"})",
     "field 'i' expected type number, got string"},
    {"number refuses an empty exponent", R"({"properties":{"i":{"type":"number"}}})", R"({"i":"1e"})",
     "field 'i' expected type number, got string"},
    {"integer refuses a word", R"({"properties":{"i":{"type":"integer"}}})", R"({"i":"twelve"})",
     "field 'i' expected type integer, got string"},
    {"integer refuses true", R"({"properties":{"i":{"type":"integer"}}})", R"({"i":true})",
     "field 'i' expected type integer, got boolean"},
    {"array items", R"({"properties":{"a":{"type":"array","items":{"type":"string"}}}})", R"({"a":["x",1]})",
     "field 'a[1]' expected type string, got number"},
    {"array without items", R"({"properties":{"a":{"type":"array"}}})", R"({"a":[1,"x"]})", nullptr},
    {"array given object", R"({"properties":{"a":{"type":"array"}}})", R"({"a":{}})",
     "field 'a' expected type array, got object"},
    {"nested object names the inner key", R"({"properties":{"o":{"type":"object","required":["k"]}}})", R"({"o":{}})",
     "missing required field: k"},
    {"nested object field", R"({"properties":{"o":{"type":"object","properties":{"k":{"type":"boolean"}}}}})",
     R"({"o":{"k":0}})", "field 'k' expected type boolean, got number"},
    {"unknown type passes", R"({"properties":{"x":{"type":"date"}}})", R"({"x":5})", nullptr},
    {"type not a text passes", R"({"properties":{"x":{"type":["string"]}}})", R"({"x":5})", nullptr},
    {"properties checked in key order", R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})",
     R"({"a":1,"b":2})", "field 'a' expected type string, got number"},
};

TEST(Validator, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both texts are parsed as JSON for each case, so a schema that is a bare string such as "x"
    // reaches the validator as a JSON string.
    auto checked = validator::validate_object(Json::parse(c.schema), Json::parse(c.args));
    if (!c.failure) {
      EXPECT_TRUE(checked.has_value()) << checked.error().display();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    // The validator reports SchemaMismatch, which the registry turns into InvalidInput with the
    // same text.
    EXPECT_EQ(checked.error(), (error::ToolError{error::ToolError::SchemaMismatch{c.failure}}));
  }
}

}  // namespace
}  // namespace velm::agent::tools
