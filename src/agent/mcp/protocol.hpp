// The JSON-RPC messages and MCP result shapes the client writes and reads. Every reader goes
// through the record kit, so the texts of its failures are the kit's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velm::agent::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-03-26";

// The value of an absent "jsonrpc".
std::string default_jsonrpc();

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;  // left out of the message when none
};

// A message without an id; "params" is left out when none (peers refuse a null there).
struct JsonRpcNotification {
  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<Json> params;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

// Any message from the server: a response (result or error), a notification (no id) or a
// request of its own (a "method" and an id).
struct JsonRpcResponse {
  std::string jsonrpc = default_jsonrpc();
  Json id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
  Json method;  // a string in the server's requests and notifications; null otherwise

  bool is_request() const { return method.is_string() && !id.is_null() && !result && !error; }
  // Only a JSON integer equal to the request id answers it ("3", 3.0 and null do not).
  bool answers(std::uint64_t request_id) const {
    return id.is_number_unsigned() && id.get<std::uint64_t>() == request_id;
  }
};

// Our answer to a request of the server.
struct JsonRpcReply {
  std::string jsonrpc = "2.0";
  Json id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
};

struct ServerCapabilities {
  Json tools;
  Json resources;
  Json prompts;
  friend bool operator==(const ServerCapabilities&, const ServerCapabilities&) = default;
};

// A server's tool as MCP describes it (not the function definition handed to an LLM).
struct ToolDefinition {
  std::string name;
  std::string description;
  Json input_schema;
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

struct McpResource {
  std::string uri;
  std::string name;
  std::string description;
  std::optional<std::string> mime_type;
  friend bool operator==(const McpResource&, const McpResource&) = default;
};

struct McpPromptArgument {
  std::string name;
  std::string description;
  std::optional<bool> required;
  friend bool operator==(const McpPromptArgument&, const McpPromptArgument&) = default;
};

struct McpPrompt {
  std::string name;
  std::string description;
  std::optional<std::vector<McpPromptArgument>> arguments;
  friend bool operator==(const McpPrompt&, const McpPrompt&) = default;
};

struct ResourceContents {
  std::string uri;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  friend bool operator==(const ResourceContents&, const ResourceContents&) = default;
};

struct ReadResourceResult {
  std::vector<ResourceContents> contents;
  friend bool operator==(const ReadResourceResult&, const ReadResourceResult&) = default;
};

// Our answer to a request of the server. The client serves neither roots nor sampling: every
// request gets "method not found", except ping, which any peer must answer.
JsonRpcReply answer_to_server_request(const JsonRpcResponse& request);

// Readers. The response is read from message text, the rest from parts of a parsed result.
record::ReadResult<JsonRpcResponse> read_response(std::string_view text);
record::ReadResult<ServerCapabilities> read_capabilities(const Json& value);
record::ReadResult<std::vector<ToolDefinition>> read_tools(const Json& value);
record::ReadResult<std::vector<McpResource>> read_resources(const Json& value);
record::ReadResult<std::vector<McpPrompt>> read_prompts(const Json& value);
record::ReadResult<ReadResourceResult> read_resource_result(const Json& value);

// Writers: compact message text in declared member order, or JSON values (keys sorted).
std::string write_request(const JsonRpcRequest& request);
std::string write_notification(const JsonRpcNotification& notification);
std::string write_reply(const JsonRpcReply& reply);
Json to_json(const ServerCapabilities& capabilities);
Json to_json(const ToolDefinition& tool);
Json to_json(const McpResource& resource);
Json to_json(const McpPrompt& prompt);
Json to_json(const ResourceContents& contents);

}  // namespace velm::agent::mcp

namespace velm::record {

template <>
struct RecordSpec<agent::mcp::JsonRpcRequest> {
  using R = agent::mcp::JsonRpcRequest;
  static constexpr std::string_view name = "struct JsonRpcRequest";
  static constexpr std::array members{field<&R::jsonrpc>("jsonrpc"), field<&R::id>("id"), field<&R::method>("method"),
                                      field<&R::params>("params", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::JsonRpcNotification> {
  using R = agent::mcp::JsonRpcNotification;
  static constexpr std::string_view name = "struct JsonRpcNotification";
  static constexpr std::array members{field<&R::jsonrpc>("jsonrpc"), field<&R::method>("method"),
                                      field<&R::params>("params", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::JsonRpcError> {
  using R = agent::mcp::JsonRpcError;
  static constexpr std::string_view name = "struct JsonRpcError";
  static constexpr std::array members{field<&R::code>("code"), field<&R::message>("message"),
                                      field<&R::data>("data", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::JsonRpcResponse> {
  using R = agent::mcp::JsonRpcResponse;
  static constexpr std::string_view name = "struct JsonRpcResponse";
  static constexpr std::array members{field<&R::jsonrpc>("jsonrpc", Presence::Defaulted),
                                      field<&R::id>("id", Presence::Defaulted),
                                      field<&R::result>("result", Presence::Defaulted),
                                      field<&R::error>("error", Presence::Defaulted),
                                      field<&R::method>("method", Presence::Defaulted)};
};

template <>
struct RecordSpec<agent::mcp::JsonRpcReply> {
  using R = agent::mcp::JsonRpcReply;
  static constexpr std::string_view name = "struct JsonRpcReply";
  static constexpr std::array members{field<&R::jsonrpc>("jsonrpc"), field<&R::id>("id"),
                                      field<&R::result>("result", Presence::Defaulted, WriteNone::Omitted),
                                      field<&R::error>("error", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::ServerCapabilities> {
  using R = agent::mcp::ServerCapabilities;
  static constexpr std::string_view name = "struct ServerCapabilities";
  static constexpr std::array members{field<&R::tools>("tools", Presence::Defaulted),
                                      field<&R::resources>("resources", Presence::Defaulted),
                                      field<&R::prompts>("prompts", Presence::Defaulted)};
};

template <>
struct RecordSpec<agent::mcp::ToolDefinition> {
  using R = agent::mcp::ToolDefinition;
  static constexpr std::string_view name = "struct ToolDefinition";
  static constexpr std::array members{field<&R::name>("name"), field<&R::description>("description", Presence::Defaulted),
                                      field<&R::input_schema>("input_schema", "inputSchema", Presence::Defaulted)};
};

template <>
struct RecordSpec<agent::mcp::McpResource> {
  using R = agent::mcp::McpResource;
  static constexpr std::string_view name = "struct McpResource";
  static constexpr std::array members{
      field<&R::uri>("uri"), field<&R::name>("name"), field<&R::description>("description", Presence::Defaulted),
      field<&R::mime_type>("mime_type", "mimeType", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::McpPromptArgument> {
  using R = agent::mcp::McpPromptArgument;
  static constexpr std::string_view name = "struct McpPromptArgument";
  static constexpr std::array members{field<&R::name>("name"), field<&R::description>("description", Presence::Defaulted),
                                      field<&R::required>("required", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::McpPrompt> {
  using R = agent::mcp::McpPrompt;
  static constexpr std::string_view name = "struct McpPrompt";
  static constexpr std::array members{field<&R::name>("name"), field<&R::description>("description", Presence::Defaulted),
                                      field<&R::arguments>("arguments", Presence::Defaulted, WriteNone::Omitted)};
};

template <>
struct RecordSpec<agent::mcp::ResourceContents> {
  using R = agent::mcp::ResourceContents;
  static constexpr std::string_view name = "struct ResourceContents";
  static constexpr std::array members{field<&R::uri>("uri"),
                                      field<&R::mime_type>("mime_type", "mimeType", Presence::Defaulted),
                                      field<&R::text>("text", Presence::Defaulted)};
};

template <>
struct RecordSpec<agent::mcp::ReadResourceResult> {
  using R = agent::mcp::ReadResourceResult;
  static constexpr std::string_view name = "struct ReadResourceResult";
  static constexpr std::array members{field<&R::contents>("contents")};
};

}  // namespace velm::record
