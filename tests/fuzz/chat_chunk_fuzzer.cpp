/*
 * Feeds arbitrary bytes to the shared read, write and read-again oracle as a streamed chat
 * completion chunk.
 */
#include "read_round_trip.hpp"
#include "react/llm/wire/chat/chat_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velm::fuzz::read_round_trip<velm::react::llm::chat::ChatCompletionChunk>(data, size);
  return 0;
}
