/*
 * Runs Python scripts against to_json_text and from_json_text in bridge_hooks to check the
 * Python-to-JSON conversion and its reverse. The scripts check that kinds survive the round trip,
 * that keys come out ordered and tuples become lists, and how far whole numbers reach. They also
 * check the exact error type and text for overflow, non-finite floats, unsupported values,
 * non-string keys, lone surrogates and very deep nesting.
 */
#include <iterator>

#include "python_harness.hpp"

namespace velm::testing {
namespace {

const PythonCase kConversionCases[] = {
    {"scalars keep their kinds both ways", R"(
to, back = bridge_hooks.to_json_text, bridge_hooks.from_json_text
assert to(True) == "true" and to(1) == "1" and to(None) == "null"
assert back(to(True)) is True and back(to(1)) == 1 and type(back(to(1))) is int
assert to(-5) == "-5" and to(2.5) == "2.5" and to("é") == '"é"'
assert repr(back(to(-0.0))) == "-0.0"
)"},
    {"objects come out in ascending key order", R"(
d = bridge_hooks.from_json_text(bridge_hooks.to_json_text({"b": 1, "a": 2, "ä": 3, "B": 4}))
assert list(d) == ["B", "a", "b", "ä"], list(d)
)"},
    {"tuples become lists; nested containers convert", R"(
v = bridge_hooks.from_json_text(bridge_hooks.to_json_text((1, [2, (3,)], {"k": (None,)})))
assert v == [1, [2, [3]], {"k": [None]}]
)"},
    {"int range: -2**63 to 2**64 - 1 both ways, outside it an error naming the range", R"(
to, back = bridge_hooks.to_json_text, bridge_hooks.from_json_text
for edge in (-2**63, 2**63 - 1, 2**63, 2**64 - 1):
    assert to(edge) == str(edge) and back(to(edge)) == edge, edge
for big in (2**64, -2**63 - 1, 2**100):
    try:
        to(big)
    except OverflowError as e:
        assert str(e) == ("int is outside the 64-bit range -9223372036854775808..18446744073709551615 "
                          "of JSON whole numbers"), str(e)
    else:
        raise AssertionError(big)
)"},
    {"subclasses of int and str convert as their bases", R"(
import enum
class Color(enum.IntEnum):
    RED = 3
class Name(str, enum.Enum):
    ADA = "ada"
assert bridge_hooks.to_json_text([Color.RED, Name.ADA]) == '[3,"ada"]'
)"},
    {"non-finite floats are refused", R"(
for bad in (float("nan"), float("inf"), -float("inf")):
    try:
        bridge_hooks.to_json_text([bad])
    except ValueError as e:
        assert str(e) == "Float must be a finite number for JSON conversion"
    else:
        raise AssertionError(bad)
)"},
    {"unsupported values name their type", R"(
import decimal
class Mine:
    pass
for bad, name in (({1}, "set"), (b"x", "bytes"), (decimal.Decimal(1), "Decimal"), (Mine(), "Mine")):
    try:
        bridge_hooks.to_json_text([None, bad])
    except ValueError as e:
        assert str(e) == f"Unsupported Python value for JSON conversion: '{name}'", str(e)
    else:
        raise AssertionError(name)
)"},
    {"a non-str key is a TypeError; lone surrogates are an encoding error", R"(
try:
    bridge_hooks.to_json_text({1: "a"})
except TypeError:
    pass
else:
    raise AssertionError("int key")
try:
    bridge_hooks.to_json_text("\ud800")
except UnicodeEncodeError:
    pass
else:
    raise AssertionError("surrogate")
)"},
    {"deep nesting ends in RecursionError, not a crash", R"(
v = []
for _ in range(100000):
    v = [v]
try:
    bridge_hooks.to_json_text(v)
except RecursionError:
    pass
else:
    raise AssertionError("no error")
)"},
};

TEST(JsonConvert, ConvertsBothWays) {
  expect_python_cases(std::begin(kConversionCases), std::end(kConversionCases));
}

}  // namespace
}  // namespace velm::testing
