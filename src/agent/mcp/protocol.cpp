/*
 * Implements the protocol helpers by handing each message or result type to the record kit. Its
 * RecordSpec tables name the JSON keys, mark which may be absent, and mark which are left out when
 * empty. Also builds the client's answer to a request the server sends.
 */
#include "agent/mcp/protocol.hpp"

namespace velm::agent::mcp {

std::string default_jsonrpc() { return "2.0"; }

JsonRpcReply answer_to_server_request(const JsonRpcResponse& request) {
  JsonRpcReply reply;
  // The reply carries the request's id unchanged, whatever JSON it is, so the server can match it.
  reply.id = request.id;
  // Ping gets an empty object as its result; any other method gets JSON-RPC's method-not-found
  // error, code -32601.
  if (request.method == "ping")
    reply.result = Json::object();
  else
    reply.error = JsonRpcError{-32601, "Method not found", std::nullopt};
  return reply;
}

record::ReadResult<JsonRpcResponse> read_response(std::string_view text) {
  return record::read_text<JsonRpcResponse>(text);
}

record::ReadResult<ServerCapabilities> read_capabilities(const Json& value) {
  return record::read_parsed<ServerCapabilities>(value);
}

record::ReadResult<std::vector<ToolDefinition>> read_tools(const Json& value) {
  return record::read_parsed<std::vector<ToolDefinition>>(value);
}

record::ReadResult<std::vector<McpResource>> read_resources(const Json& value) {
  return record::read_parsed<std::vector<McpResource>>(value);
}

record::ReadResult<std::vector<McpPrompt>> read_prompts(const Json& value) {
  return record::read_parsed<std::vector<McpPrompt>>(value);
}

record::ReadResult<ReadResourceResult> read_resource_result(const Json& value) {
  return record::read_parsed<ReadResourceResult>(value);
}

std::string write_request(const JsonRpcRequest& request) {
  std::string out;
  // The reserve saves reallocations for short requests; the writer appends members in their
  // declared order.
  out.reserve(128);
  JsonWriter w(out);
  record::write(w, request);
  return out;
}

std::string write_notification(const JsonRpcNotification& notification) {
  return record::write_text(notification);
}

std::string write_reply(const JsonRpcReply& reply) { return record::write_text(reply); }

Json to_json(const ServerCapabilities& capabilities) { return record::to_json(capabilities); }
Json to_json(const ToolDefinition& tool) { return record::to_json(tool); }
Json to_json(const McpResource& resource) { return record::to_json(resource); }
Json to_json(const McpPrompt& prompt) { return record::to_json(prompt); }
Json to_json(const ResourceContents& contents) { return record::to_json(contents); }

}  // namespace velm::agent::mcp
