/*
 * Feeds arbitrary bytes to the shared read, write and read-again oracle as one Responses stream
 * event.
 */
#include "read_round_trip.hpp"
#include "react/llm/wire/responses/stream_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velm::fuzz::read_round_trip<velm::react::llm::responses::ResponsesStreamEvent>(data, size);
  return 0;
}
