/*
 * Tests record.hpp, which reads JSON text into C++ structs described by RecordSpec and TaggedSpec
 * specialisations and writes them back, with error messages matching the wire peer's texts. A
 * RecordSpec lists members in declared order, each with a presence rule: required, Optional or
 * Defaulted. A spec may also keep undeclared members in an extra Json field and may accept objects
 * only. Otherwise a record also reads from an array whose elements follow member order. TaggedSpec
 * maps the "type" tag to variant alternatives by position, with unknown tags falling back to the
 * last alternative. Errors from text carry a position.
 */
#include "common/record.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velm::record {
namespace {

// Label is Optional in the spec, so both null and an absent key read as nullopt.
struct Inner {
  std::uint32_t count = 0;
  std::optional<std::string> label;
  friend bool operator==(const Inner&, const Inner&) = default;
};

// Mixes every presence rule: id, created and items are required, extra_inner is Optional, and note
// is Defaulted.
struct Outer {
  std::string id;
  std::uint64_t created = 0;
  std::vector<Inner> items;
  std::optional<Inner> extra_inner;
  std::string note;
  friend bool operator==(const Outer&, const Outer&) = default;
};

// Undeclared keys land in extra, which starts as an empty object.
struct Kept {
  std::string role;
  Json extra = Json::object();
};

// The variant index follows the TaggedSpec tag list: circle gives 0, square gives 1, and any other
// tag gives Other at 2.
struct Shape {
  struct Circle {
    std::uint32_t radius;
  };
  struct Square {
    std::string name;
  };
  struct Other {};
  std::variant<Circle, Square, Other> value;
};

}  // namespace

template <>
struct RecordSpec<Inner> {
  // name is the text used in type errors, for example "expected struct Inner".
  static constexpr std::string_view name = "struct Inner";
  static constexpr std::array members{field<&Inner::count>("count"),
                                      field<&Inner::label>("label", Presence::Optional)};
};

template <>
struct RecordSpec<Outer> {
  static constexpr std::string_view name = "struct Outer";
  // This order is the array form's element order and also the order used to pick which missing
  // field is reported: {"items":[]} reports id, not created.
  static constexpr std::array members{
      field<&Outer::id>("id"),
      field<&Outer::created>("created"),
      field<&Outer::items>("items"),
      field<&Outer::extra_inner>("extra_inner", Presence::Optional),
      field<&Outer::note>("note", Presence::Defaulted),
  };
};

template <>
struct RecordSpec<Kept> {
  static constexpr std::string_view name = "struct Kept";
  // objects_only makes the array form fail with "expected struct Kept". extra names the member
  // that receives keys missing from members.
  static constexpr bool objects_only = true;
  static constexpr auto extra = &Kept::extra;
  static constexpr std::array members{field<&Kept::role>("role")};
};

template <>
struct RecordSpec<Shape::Circle> {
  static constexpr std::string_view name = "struct variant Shape::Circle";
  static constexpr std::array members{field<&Shape::Circle::radius>("radius")};
};

template <>
struct RecordSpec<Shape::Square> {
  static constexpr std::string_view name = "struct variant Shape::Square";
  // Defaulted name lets ["square"] read with an empty name.
  static constexpr std::array members{field<&Shape::Square::name>("name", Presence::Defaulted)};
};

template <>
struct RecordSpec<Shape::Other> {
  static constexpr std::string_view name = "struct variant Shape::Other";
  // No members means that, in array form, no element may follow the tag.
  static constexpr std::array<Member<Shape::Other>, 0> members{};
};

template <>
struct TaggedSpec<Shape> {
  static constexpr std::string_view name = "internally tagged enum Shape";
  // Tags match exactly and case-sensitively, so "Circle" falls back to Other. In parsed values an
  // integer tag indexes this list.
  static constexpr std::array<std::string_view, 2> tags{"circle", "square"};
  static constexpr std::string_view other_tag = "other";
};

namespace {

// message is the error text without its position suffix.
struct FailCase {
  const char* name;
  const char* text;
  const char* message;
};

TEST(RecordReader, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  auto outer = read_text<Outer>(
      R"( {"items":[{"label":null,"count":3},[4,"x"]],"zzz":{"deep":[1,{"a":null}]},"created":7,"id":"a\nb"} )");
  ASSERT_TRUE(outer) << outer.error().display();
  EXPECT_EQ(outer->id, "a\nb");
  EXPECT_EQ(outer->created, 7u);
  ASSERT_EQ(outer->items.size(), 2u);
  EXPECT_EQ(outer->items[0], (Inner{3, std::nullopt}));
  EXPECT_EQ(outer->items[1], (Inner{4, "x"}));
  EXPECT_FALSE(outer->extra_inner);
  // The absent Defaulted note reads as an empty string, and the absent Optional extra_inner reads
  // as nullopt.
  EXPECT_EQ(outer->note, "");
}

TEST(RecordReader, FailsWithTheWirePeersTexts) {
  // Notable rows: an explicit null still counts as seen for duplicates; -0 is treated as a float;
  // a value past 64 bits reads as a double; "01" is a syntax error; and an array longer than five
  // elements stops with trailing characters.
  const FailCase cases[] = {
      {"duplicate even after null", R"({"id":"a","extra_inner":null,"extra_inner":null})", "duplicate field `extra_inner`"},
      {"first missing in declared order", R"({"items":[]})", "missing field `id`"},
      {"null for a required text", R"({"id":null})", "invalid type: null, expected a string"},
      {"boolean", R"({"id":true})", "invalid type: boolean `true`, expected a string"},
      {"integer", R"({"id":5})", "invalid type: integer `5`, expected a string"},
      {"negative integer", R"({"id":-5})", "invalid type: integer `-5`, expected a string"},
      {"float", R"({"id":"a","created":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"whole float", R"({"id":"a","created":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {"exponent float", R"({"id":"a","created":1e20})", "invalid type: floating point `1e20`, expected u64"},
      {"minus zero is a float", R"({"id":"a","created":-0})", "invalid type: floating point `-0.0`, expected u64"},
      {"string quoted with escapes", R"({"id":"a","created":"x\"\n\t\u0001é"})",
       "invalid type: string \"x\\\"\\n\\t\\u{1}é\", expected u64"},
      {"sequence", R"({"id":[]})", "invalid type: sequence, expected a string"},
      {"map", R"({"id":{}})", "invalid type: map, expected a string"},
      {"negative count", R"({"id":"a","created":-1})", "invalid value: integer `-1`, expected u64"},
      {"leading zero", R"({"id":"a","created":01})", "invalid number"},
      {"past 64 bits", R"({"id":"a","created":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"count past 32 bits", R"({"id":"a","created":1,"items":[{"count":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"record of the wrong kind", R"({"id":"a","created":1,"items":["x"]})",
       "invalid type: string \"x\", expected struct Inner"},
      {"list of the wrong kind", R"({"id":"a","created":1,"items":null})", "invalid type: null, expected a sequence"},
      {"short array", R"(["a",1])", "invalid length 2, expected struct Outer with 5 elements"},
      {"array ending before an optional member", R"(["a",1,[]])", "invalid length 3, expected struct Outer with 5 elements"},
      {"long array", R"(["a",1,[],null,"n",9])", "trailing characters"},
      {"trailing value", R"({"id":"a","created":1,"items":[]} {})", "trailing characters"},
      {"empty text", "  ", "EOF while parsing a value"},
      {"cut object", R"({"id":"a")", "EOF while parsing an object"},
      {"not json", "nope", "expected ident"},
  };
  // Every failure from text must carry a position, besides the exact message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outer = read_text<Outer>(c.text);
    ASSERT_FALSE(outer);
    EXPECT_EQ(outer.error().message, c.message);
    EXPECT_TRUE(outer.error().position.has_value());
  }
}

TEST(RecordReader, ReadsNumbersToTheNearestDouble) {
  // Includes values that need exact rounding: 2^53+1 rounds to a neighbouring double, 5e-324 is
  // the smallest subnormal, and 1e-400 underflows to zero.
  for (const char* text : {"0.1", "-0.31725305", "1e22", "1e23", "123.456e-5", "9007199254740993", "0.30000000000000004",
                           "1.7976931348623157e308", "5e-324", "1e-400", "2.5E+3", "12345678901234567890.5"}) {
    SCOPED_TRACE(text);
    auto read = read_text<Json>(text);
    ASSERT_TRUE(read) << read.error().display();
    // Exact equality with strtod requires the reader to produce the nearest double, bit for bit.
    EXPECT_EQ(read->get<double>(), std::strtod(text, nullptr));
  }
}

TEST(RecordReader, OmitsTrailingDefaultedMembersOfTheArrayForm) {
  // Four of the five elements are given, and the omitted trailing note is Defaulted. The earlier
  // failing case ["a",1,[]] shows that a trailing Optional member may not be omitted.
  auto outer = read_text<Outer>(R"(["a",1,[],{"count":2,"label":"l"}])");
  ASSERT_TRUE(outer) << outer.error().display();
  EXPECT_EQ(outer->extra_inner, (Inner{2, "l"}));
  EXPECT_EQ(outer->note, "");
}

TEST(RecordReader, AddsTheLineAndColumnWhereItStopped) {
  auto outer = read_text<Outer>("{\n  \"id\": \"a\",\n  \"id\": \"b\"}");
  ASSERT_FALSE(outer);
  // display() appends the line and column where reading stopped after the repeated key, counting
  // lines from 1.
  EXPECT_EQ(outer.error().display(), "duplicate field `id` at line 3 column 8");
}

TEST(RecordReader, KeepsUndeclaredMembersWhenTheRecordAsksAndRefusesArrays) {
  // refusal is undeclared and appears twice. That is not a duplicate error, and the later value 1
  // is kept in extra.
  auto kept = read_text<Kept>(R"({"refusal":null,"role":"assistant","annotations":[],"refusal":1})");
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(kept->extra, Json::parse(R"({"annotations":[],"refusal":1})"));
  // write_text puts declared members first, then the extra ones.
  EXPECT_EQ(write_text(*kept), R"({"role":"assistant","annotations":[],"refusal":1})");
  auto array = read_text<Kept>(R"(["assistant"])");
  ASSERT_FALSE(array);
  EXPECT_EQ(array.error().message, "invalid type: sequence, expected struct Kept");
}

TEST(RecordReader, RefusesDeepNestingAndIllFormedUtf8) {
  // Two hundred nested arrays exceed the reader's depth limit before any value is built.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  auto nested = read_text<Json>(deep);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "recursion limit exceeded");
  // 0xC3 is a UTF-8 lead byte with no continuation byte, so the string is ill-formed.
  auto bad = read_text<std::string>("\"a\xC3\"");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid unicode code point");
}

TEST(TaggedReader, FindsTheTagAnywhereAndFallsBackToOther) {
  struct Case {
    const char* name;
    const char* text;
    std::size_t index;
  };
  // In an object the tag may appear anywhere. In the array form the first element is the tag and
  // the rest fill the alternative's members by position.
  const Case cases[] = {
      {"tag first", R"({"type":"circle","radius":2})", 0},
      {"tag last", R"({"radius":2,"type":"circle"})", 0},
      {"unknown tag", R"({"type":"Circle","radius":"x"})", 2},
      {"array form", R"(["square","s"])", 1},
      {"array form with defaults", R"(["square"])", 1},
      {"unknown tag alone", R"(["triangle"])", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = read_text<Shape>(c.text);
    ASSERT_TRUE(shape) << shape.error().display();
    EXPECT_EQ(shape->value.index(), c.index);
  }
}

TEST(TaggedReader, FailsWithTheWirePeersTexts) {
  // In the array form, "invalid length" counts the elements after the tag: ["circle",1,2,3] has
  // three where Circle takes one. An empty array reports a missing type.
  const FailCase cases[] = {
      {"no tag", R"({"radius":2})", "missing field `type`"},
      {"empty array", "[]", "missing field `type`"},
      {"tag twice", R"({"type":"circle","radius":2,"type":"circle"})", "duplicate field `type`"},
      {"integer tag in text", R"({"type":0,"radius":2})", "invalid type: integer `0`, expected variant identifier"},
      {"neither object nor array", "7", "invalid type: integer `7`, expected internally tagged enum Shape"},
      {"member of the alternative", R"({"type":"circle","radius":-2})", "invalid value: integer `-2`, expected u32"},
      {"short array", R"(["circle"])", "invalid length 0, expected struct variant Shape::Circle with 1 element"},
      {"surplus elements are counted", R"(["circle",1,2,3])", "invalid length 3, expected 1 element in sequence"},
      {"nothing may follow an unknown tag", R"(["x",1])", "invalid length 1, expected 0 elements in sequence"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shape = read_text<Shape>(c.text);
    ASSERT_FALSE(shape);
    EXPECT_EQ(shape.error().message, c.message);
  }
}

TEST(TaggedReader, AcceptsIntegerTagsInParsedValuesOnly) {
  // read_parsed takes an already parsed Json. There an integer tag indexes the tag list, so 1
  // selects square and 9, past the list, falls back to Other. A negative tag is refused, and
  // errors carry no position.
  auto by_position = read_parsed<Shape>(Json::parse(R"({"type":1,"name":"n"})"));
  ASSERT_TRUE(by_position) << by_position.error().display();
  EXPECT_EQ(by_position->value.index(), 1u);
  auto past_the_list = read_parsed<Shape>(Json::parse(R"({"type":9})"));
  ASSERT_TRUE(past_the_list);
  EXPECT_EQ(past_the_list->value.index(), 2u);
  auto negative = read_parsed<Shape>(Json::parse(R"({"type":-1})"));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message, "invalid type: integer `-1`, expected variant identifier");
  EXPECT_FALSE(negative.error().position);
}

}  // namespace
}  // namespace velm::record
