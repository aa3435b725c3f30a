// Stream text cut into pieces at the positions the first bytes choose: both extractors must
// give the same items as for the whole text, and tool-call deltas go through the accumulator.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "react/llm/wire/chat/done_signal.hpp"
#include "react/llm/wire/chat/openai_extractor.hpp"
#include "react/llm/wire/chat/tool_call_accumulator.hpp"
#include "react/llm/wire/responses/event_extractor.hpp"

namespace {

using namespace velm::react::llm;

// Pushes the text to a fresh extractor in consecutive pieces ending at each sorted cut, with the
// last piece running to the end of the text, and gathers every item returned. With no cuts the
// whole text goes in one push.
template <class Extractor>
auto extract(std::string_view text, const std::vector<std::size_t>& cuts) {
  Extractor x;
  // The item type is taken from what push returns, so this one template serves both extractors.
  std::vector<std::remove_cvref_t<decltype((*x.push(""))[0])>> items;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
    auto got = x.push(text.substr(from, to - from));
    if (!got) std::abort();  // fuzz inputs stay far below the buffer cap
    for (auto& item : *got) items.push_back(std::move(item));
    from = to;
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::vector<std::size_t> cuts;
  // Each of the first four bytes scales to an offset inside the text. Byte 128 over 100 bytes of
  // text gives 128 * 100 / 256 = 50. Equal cuts give empty pieces, which must change nothing.
  for (int i = 0; i < 4; ++i) cuts.push_back(text.empty() ? 0 : data[i] * text.size() / 256);
  // Sorting keeps every piece's end at or after its start, so to - from in extract never wraps.
  std::sort(cuts.begin(), cuts.end());

  const auto chat = extract<chat::OpenAIExtractor>(text, {});
  if (extract<chat::OpenAIExtractor>(text, cuts) != chat) std::abort();
  if (extract<responses::ResponsesEventExtractor>(text, cuts) != extract<responses::ResponsesEventExtractor>(text, {}))
    std::abort();

  // Tool-call deltas from the whole-text chunks go through the accumulator only to show that no
  // input crashes it. A missing index counts as 0 and missing arguments as empty text.
  chat::StreamToolCallAccumulator accumulator;
  for (const auto& item : chat) {
    const auto* chunk = std::get_if<chat::ChatCompletionChunk>(&item);
    if (!chunk) continue;
    for (const auto& choice : chunk->choices)
      for (const auto& delta : choice.delta.tool_calls.value_or(std::vector<chat::ToolCallDelta>{}))
        (void)accumulator.push_delta(delta.index.value_or(0), delta.id, delta.function ? delta.function->name : std::nullopt,
                               delta.function ? delta.function->arguments.value_or("") : "");
  }
  accumulator.drain();
  // Both this result and the drained calls are dropped: here only a crash fails the input.
  chat::sse_has_done_signal(text);
  return 0;
}
