/*
 * Checks sse_has_done_signal on whole texts. A line holding [DONE], optionally after data: and
 * spaces, tabs or Unicode spaces, counts. Lowercase, trailing text, another field name, or a
 * marker split across two texts does not.
 */
#include "react/llm/wire/chat/done_signal.hpp"

#include <gtest/gtest.h>

namespace velm::react::llm::chat {
namespace {

TEST(DoneSignal, FindsTheMarkerLine) {
  struct Case {
    const char* text;
    bool done;
  };
  const Case cases[] = {
      {"data: [DONE]", true},
      {"data: [DONE]\r\n", true},
      {"data:[DONE]\n\n", true},
      {"[DONE]", true},
      {"  \t data: \u3000 [DONE] \u00a0\r\n", true},
      {"data: {\"x\":1}\n\ndata: [DONE]\n\n", true},
      {"data: [done]", false},
      {"data: [DONE]x", false},
      {"event: [DONE]", false},
      {"", false},
      {"data: [DO", false},
      {"NE]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sse_has_done_signal(c.text), c.done);
  }
}

}  // namespace
}  // namespace velm::react::llm::chat
