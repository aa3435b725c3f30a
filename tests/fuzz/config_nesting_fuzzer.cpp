// Configuration texts in each format: the nesting scans run before the parsers, so reading never
// crashes (a deep text would exhaust the stack), and whatever reads stays within the limit.
#include <cstdlib>

#include "common/utf8.hpp"
#include "config/format_readers.hpp"
#include "config/nesting.hpp"
#include "read_round_trip.hpp"

namespace {

namespace config = velm::config;
using velm::Json;

void expect_within(const Json& value) {
  if (config::nests_too_deep(value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the format, as the file's extension would.
  const auto text = velm::fuzz::as_text(data + 1, size - 1);
  // Files that are not UTF-8 are refused before any reader sees them.
  if (velm::utf8::first_invalid(text) != std::string_view::npos) return 0;
  switch (data[0] % 3) {
    case 0:
      if (config::json_text_too_deep(text)) return 0;
      if (const Json value = Json::parse(text, nullptr, false); !value.is_discarded()) expect_within(value);
      break;
    case 1:
      if (auto value = config::toml_to_json(text, "fuzz.toml")) expect_within(*value);
      break;
    default:
      if (auto value = config::yaml_to_json(text)) expect_within(*value);
      break;
  }
  return 0;
}
