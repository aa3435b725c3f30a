// The end-of-stream test of streamed chat replies.
#pragma once

#include <string_view>

namespace velm::react::llm::chat {

// True when a line of the text, trimmed and stripped of a leading "data:", is exactly "[DONE]".
bool sse_has_done_signal(std::string_view text);

}  // namespace velm::react::llm::chat
