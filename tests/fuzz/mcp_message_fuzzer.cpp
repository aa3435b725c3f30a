// Messages from an MCP server: the JSON-RPC reader, our answer to a server's own request, and
// the readers of the result shapes, each written back and read again to an equal value.
#include <cstdlib>

#include "agent/mcp/protocol.hpp"
#include "read_round_trip.hpp"

namespace {

namespace mcp = velm::agent::mcp;
using velm::Json;

template <class T>
void expect_round_trip(const std::vector<T>& items, velm::record::ReadResult<std::vector<T>> (*read)(const Json&)) {
  Json written = Json::array();
  for (const auto& item : items) written.push_back(mcp::to_json(item));
  auto again = read(written);
  if (!again || *again != items) std::abort();
}

void read_shapes(const Json& value) {
  if (auto capabilities = mcp::read_capabilities(value)) {
    auto again = mcp::read_capabilities(mcp::to_json(*capabilities));
    if (!again || !(*again == *capabilities)) std::abort();
  }
  if (auto tools = mcp::read_tools(value)) expect_round_trip(*tools, &mcp::read_tools);
  if (auto resources = mcp::read_resources(value)) expect_round_trip(*resources, &mcp::read_resources);
  if (auto prompts = mcp::read_prompts(value)) expect_round_trip(*prompts, &mcp::read_prompts);
  (void)mcp::read_resource_result(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = velm::fuzz::as_text(data, size);
  if (auto message = mcp::read_response(text); message && message->is_request()) {
    // Our answer goes back to the server as a message it must be able to read.
    auto answer = mcp::read_response(mcp::write_reply(mcp::answer_to_server_request(*message)));
    if (!answer || answer->id != message->id || !answer->error == !answer->result) std::abort();
  }
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  read_shapes(value);
  if (value.is_object() && value.contains("result")) read_shapes(value["result"]);
  return 0;
}
