// The event-stream parser of MCP replies: however the body is cut into pieces it gives the same
// events (or the same failure), and no event is empty or larger than the bound.
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/mcp/sse_parser.hpp"
#include "read_round_trip.hpp"

namespace {

using velm::agent::mcp::SseParser;

constexpr std::size_t kLimit = 64;

struct Outcome {
  std::vector<std::string> events;
  bool too_large = false;
  bool operator==(const Outcome&) const = default;
};

// The body fed in pieces of `step` bytes (the whole body when step is 0).
Outcome parse(std::string_view body, std::size_t step) {
  SseParser parser(kLimit);
  Outcome outcome;
  auto take = [&](SseParser::Events events) {
    if (outcome.too_large) return;
    if (!events) {
      outcome.events.clear();
      outcome.too_large = true;
      return;
    }
    for (auto& data : *events) {
      if (data.empty() || data.size() > kLimit) std::abort();
      outcome.events.push_back(std::move(data));
    }
  };
  if (step == 0) step = body.size() + 1;
  for (std::size_t at = 0; at < body.size(); at += step) take(parser.push(body.substr(at, step)));
  take(parser.finish());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks a second piece size besides the whole body and single bytes.
  const std::size_t step = 2 + data[0] % 16;
  const auto body = velm::fuzz::as_text(data + 1, size - 1);
  const Outcome whole = parse(body, 0);
  if (parse(body, 1) != whole || parse(body, step) != whole) std::abort();
  return 0;
}
