// Session-file messages and message content, including `Content::from` on arbitrary text.
#include <string>
#include <vector>

#include "read_round_trip.hpp"
#include "react/llm_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arbitrary text read as a session file's message list must write back into text that reads
  // again to an equal list.
  velm::fuzz::read_round_trip<std::vector<velm::react::LlmMessage>>(data, size);
  const velm::react::Content content =
      velm::react::Content::from(std::string(reinterpret_cast<const char*>(data), size));
  // When Content::from keeps the input as plain text, that text must hold every input byte,
  // neither more nor fewer.
  if (std::holds_alternative<std::string>(content.value) &&
      std::get<std::string>(content.value).size() != size)
    std::abort();
  return 0;
}
