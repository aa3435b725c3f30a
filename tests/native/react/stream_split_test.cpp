// Recorded streams cut at every byte (and into random pieces) give the same items as the whole.
#include <algorithm>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "react/llm/wire/chat/openai_extractor.hpp"
#include "react/llm/wire/responses/event_extractor.hpp"

namespace velm::react::llm {
namespace {

using react::testing::fixture;

// Pushes text in the pieces between cut points and gathers every item. Cuts must be sorted so that
// to - from never wraps; equal cuts, or a cut at 0 or at the end, push empty pieces. Example: cuts
// {3} on 10 bytes push [0,3) and then [3,10).
template <class Extractor>
auto extract(const std::string& text, const std::vector<std::size_t>& cuts) {
  Extractor x;
  // The item container type is taken from what push returns, so one helper serves both extractors.
  std::remove_cvref_t<decltype(*x.push(""))> items;
  std::size_t from = 0;
  auto take = [&](std::size_t to) {
    auto got = x.push(std::string_view(text).substr(from, to - from));
    EXPECT_TRUE(got);
    for (auto& item : *got) items.push_back(std::move(item));
    from = to;
  };
  for (std::size_t cut : cuts) take(cut);
  take(text.size());
  return items;
}

// Checks the item count for the whole text, then a single cut at every byte from 0 to the end,
// then 300 random sets of cuts. Every result is compared with the whole-text items.
template <class Extractor>
void expect_split_invariant(const std::string& text, std::size_t expected_items) {
  const auto whole = extract<Extractor>(text, {});
  ASSERT_EQ(whole.size(), expected_items);
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const auto split = extract<Extractor>(text, {cut});
    ASSERT_EQ(split, whole) << "cut at " << cut;
  }
  // A fixed seed makes a reported failing round repeat on every run.
  std::mt19937 rng(20240613);
  for (int round = 0; round < 300; ++round) {
    // Draws between 2 and 60 cuts, each anywhere from 0 to the length, so duplicate cuts and empty
    // pieces occur.
    std::uniform_int_distribution<std::size_t> count(2, 60), at(0, text.size());
    std::vector<std::size_t> cuts(count(rng));
    for (auto& c : cuts) c = at(rng);
    std::sort(cuts.begin(), cuts.end());
    ASSERT_EQ(extract<Extractor>(text, cuts), whole) << "round " << round;
  }
}

TEST(StreamSplits, ChatStreamsGiveTheSameChunksHoweverCut) {
  expect_split_invariant<chat::OpenAIExtractor>(fixture("chat_stream_tool_calls.sse"), 10);
  expect_split_invariant<chat::OpenAIExtractor>(fixture("chat_stream_text.sse"), 8);
}

TEST(StreamSplits, ResponsesStreamsGiveTheSameEventsHoweverCut) {
  expect_split_invariant<responses::ResponsesEventExtractor>(fixture("responses_stream.sse"), 20);
}

// Concatenating the delta content of every choice in order must rebuild the text, including its
// two-, three- and four-byte UTF-8 characters.
TEST(ChatStream, JoinsCharactersSplitBetweenPieces) {
  const auto items = extract<chat::OpenAIExtractor>(fixture("chat_stream_text.sse"), {});
  std::string text;
  for (const auto& item : items)
    for (const auto& choice : std::get<chat::ChatCompletionChunk>(item).choices)
      text += choice.delta.content.value_or("");
  EXPECT_EQ(text, "Grüß Gott, 世界 😀!");
}

// An error object with a message, and an error given as a plain string, each become an LlmError
// item. The unrelated object and the done marker add nothing.
TEST(ChatStream, TurnsAServiceErrorObjectIntoAnErrorItem) {
  const auto items = extract<chat::OpenAIExtractor>(
      "data: {\"error\":{\"message\":\"Overloaded\",\"type\":\"server_error\"}}\n\n"
      "data: {\"error\":\"plain text\"}\n\ndata: {\"other\":1}\n\ndata: [DONE]\n\n",
      {});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(std::get<LlmError>(items[0]).display(), "LLM error: Overloaded");
  EXPECT_EQ(std::get<LlmError>(items[1]).display(), "LLM error: plain text");
}

// The byte 0xFF cannot occur in UTF-8, and it comes back as EF BF BD, the replacement character.
TEST(ChatStream, ReadsIllFormedUtf8AsReplacementCharacters) {
  const auto items = extract<chat::OpenAIExtractor>(
      "data: {\"id\":\"c\",\"object\":\"o\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":"
      "{\"content\":\"a\xFF" "b\"}}]}\n\n",
      {});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(std::get<chat::ChatCompletionChunk>(items[0]).choices[0].delta.content, "a\xEF\xBF\xBD" "b");
}

// Only the error event survives; the created event, the delta event and the done marker yield no
// items.
TEST(ResponsesStream, DropsUnknownKindsAndUnreadableValues) {
  const auto events = extract<responses::ResponsesEventExtractor>(
      "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{}}\n\n"
      "data: {\"type\":\"response.output_text.delta\",\"item_id\":\"m\",\"output_index\":0,\"delta\":\"x\"}\n\n"
      "data: {\"type\":\"error\",\"message\":\"overloaded\",\"code\":null}\n\ndata: [DONE]\n\n",
      {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<responses::ResponsesStreamEvent::Error>(events[0].value).message, "overloaded");
}

}  // namespace
}  // namespace velm::react::llm
