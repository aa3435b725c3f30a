#include <charconv>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "config/format_readers.hpp"
#include "config/nesting.hpp"

namespace velm::config {
namespace {

struct ConversionError {
  std::string text;
};

// Aliases repeat what they name without costing text, so a few lines can stand for billions of
// values, and an alias may even name its own ancestor. The conversion therefore bounds both
// the nesting and the values it makes: four per byte of text, plus a margin for small files
// that reuse their anchors.
class Conversion {
 public:
  explicit Conversion(std::size_t text_size) : budget_(4 * text_size + 10'000), limit_(budget_) {}

  Json value(const YAML::Node& node, std::size_t holders);

 private:
  std::size_t budget_;
  std::size_t limit_;
};

std::string position(const YAML::Node& node) {
  const auto mark = node.Mark();
  return fmt::format("line {}, column {}", mark.line + 1, mark.column + 1);
}

// from_chars reads the whole text or nothing; base is only for integers.
template <class T, class... Base>
std::optional<Json> parse_number(std::string_view text, Base... base) {
  T value{};
  const auto* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value, base...);
  if (ec != std::errc() || stop != end) return std::nullopt;
  return Json(value);
}

std::string_view without_plus(std::string_view text) {
  return text.starts_with('+') ? text.substr(1) : text;
}

std::optional<Json> decimal_integer(std::string_view text) {
  auto integer = text.starts_with('-') ? parse_number<std::int64_t>(text) : parse_number<std::uint64_t>(without_plus(text));
  // Too large for 64 bits: keep the magnitude as a float.
  return integer ? integer : parse_number<double>(without_plus(text));
}

// The YAML 1.2 core schema's reading of a plain scalar; nullopt leaves it a string.
std::optional<Json> resolve_plain(const std::string& text) {
  static const std::regex kNull("~|null|Null|NULL");
  static const std::regex kTrue("true|True|TRUE");
  static const std::regex kFalse("false|False|FALSE");
  static const std::regex kDecimal("[-+]?[0-9]+");
  static const std::regex kOctal("0o[0-7]+");
  static const std::regex kHex("0x[0-9a-fA-F]+");
  static const std::regex kFloat(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex kInfinity(R"([-+]?\.(inf|Inf|INF))");
  static const std::regex kNan(R"(\.nan|\.NaN|\.NAN)");

  if (text.empty() || std::regex_match(text, kNull)) return Json(nullptr);
  if (std::regex_match(text, kTrue)) return Json(true);
  if (std::regex_match(text, kFalse)) return Json(false);
  if (std::regex_match(text, kDecimal)) return decimal_integer(text);
  if (std::regex_match(text, kOctal)) return parse_number<std::uint64_t>(std::string_view(text).substr(2), 8);
  if (std::regex_match(text, kHex)) return parse_number<std::uint64_t>(std::string_view(text).substr(2), 16);
  if (std::regex_match(text, kFloat)) return parse_number<double>(without_plus(text));
  if (std::regex_match(text, kInfinity)) {
    return Json(text.starts_with('-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  }
  if (std::regex_match(text, kNan)) return Json(std::numeric_limits<double>::quiet_NaN());
  return std::nullopt;
}

Json scalar_to_json(const YAML::Node& node) {
  // "?" marks a plain scalar; quoted ones carry "!" and explicit tags their own name.
  if (node.Tag() != "?") return node.Scalar();
  if (auto resolved = resolve_plain(node.Scalar())) return *resolved;
  return node.Scalar();
}

std::string key_text(const YAML::Node& key) {
  if (key.IsScalar()) return key.Scalar();
  if (key.IsNull()) return "null";
  throw ConversionError{"mapping keys must be scalars (" + position(key) + ")"};
}

// holders: the sequences and mappings around the node.
Json Conversion::value(const YAML::Node& node, std::size_t holders) {
  if (budget_-- == 0)
    throw ConversionError{fmt::format("aliases expand past {} values ({})", limit_, position(node))};
  const bool holds = node.Type() == YAML::NodeType::Sequence || node.Type() == YAML::NodeType::Map;
  if (holds && holders + 1 > kMaxNesting) throw ConversionError{nesting_error(position(node))};
  switch (node.Type()) {
    case YAML::NodeType::Scalar: return scalar_to_json(node);
    case YAML::NodeType::Sequence: {
      Json out = Json::array();
      for (const auto& element : node) out.push_back(value(element, holders + 1));
      return out;
    }
    case YAML::NodeType::Map: {
      Json out = Json::object();
      for (const auto& entry : node) out[key_text(entry.first)] = value(entry.second, holders + 1);
      return out;
    }
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined: break;
  }
  return nullptr;
}

// Takes the parser's events and keeps nothing.
struct IgnoredEvents final : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// The documents of the text, counted no further than one past what its length allows: on some
// texts (a "," at the top) yaml-cpp finds empty documents without end, so its LoadAll never
// returns. Every real document takes at least one character, or is the one empty document.
std::size_t count_documents(const std::string& source) {
  std::istringstream stream(source);
  YAML::Parser parser(stream);
  IgnoredEvents events;
  std::size_t count = 0;
  while (count <= source.size() + 1 && parser.HandleNextDocument(events)) ++count;
  return count;
}

}  // namespace

Result<Json, std::string> yaml_to_json(std::string_view text) {
  try {
    const std::string source(text);
    const std::size_t documents = count_documents(source);
    if (documents == 0) return err(std::string("the text holds no YAML document"));
    if (documents > source.size() + 1) return err(std::string("the text does not read as YAML documents"));
    if (documents > 1) return err(fmt::format("the text holds {} YAML documents, expected one", documents));
    return Conversion(text.size()).value(YAML::Load(source), 0);
  } catch (const YAML::Exception& e) {
    return err(std::string(e.what()));
  } catch (const ConversionError& e) {
    return err(e.text);
  }
}

}  // namespace velm::config
