// Agent RPC requests and responses as bus peers send them.
#include "agent/bus/rpc_records.hpp"
#include "read_round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rpc = velm::agent::rpc;
  const auto text = velm::fuzz::as_text(data, size);
  velm::fuzz::read_round_trip(text, &rpc::read_request, &rpc::write_request);
  velm::fuzz::read_round_trip(text, &rpc::read_response, &rpc::write_response);
  return 0;
}
