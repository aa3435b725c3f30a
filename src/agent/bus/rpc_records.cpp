/*
 * Builds and reads the protocol records, mostly by handing them to the record kit. The one custom
 * read rule is timeout_ms: it accepts either an unsigned integer or a whole, non-negative float
 * below 2^64, and anything else non-null is stored as an error text instead. The event builders
 * wrap each body under an "event" key.
 */
#include "agent/bus/rpc_records.hpp"

#include <cmath>

namespace velm::agent::rpc {

namespace {

Json event(Json body) { return Json{{"event", std::move(body)}}; }

// For example, 5000 or 5000.0 gives 5000, while 5000.5 and -1 give nothing. A negative integer is
// neither unsigned nor float, so it falls through here. NaN fails the negated comparison.
std::optional<std::uint64_t> whole_milliseconds(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_float()) return std::nullopt;
  const double ms = value.get<double>();
  if (!(ms >= 0 && ms < 0x1p64 && std::trunc(ms) == ms)) return std::nullopt;
  return static_cast<std::uint64_t>(ms);
}

// Strings, arrays and objects are named only by their kind, so their contents are not echoed.
// Other values are dumped, so -5 yields "not -5".
std::string described(const Json& value) {
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return value.dump();
}

}  // namespace

void read_timeout_ms(record::Reader& r, AgentRpcRequest& request) {
  const Json value = r.read_json();
  request.timeout_ms = whole_milliseconds(value);
  // Reset so that a request read again does not keep an error left from an earlier value.
  request.timeout_ms_error.reset();
  // Null counts as absent and raises no error.
  if (!request.timeout_ms && !value.is_null()) {
    request.timeout_ms_error =
        "`timeout_ms` must be a whole number of milliseconds from 0 to 2^64 - 1, not " + described(value);
  }
}

std::string write_request(const AgentRpcRequest& request) { return record::write_text(request); }

std::string write_response(const AgentRpcResponse& response) { return record::write_text(response); }

record::ReadResult<AgentRpcRequest> read_request(std::string_view text) { return record::read_text<AgentRpcRequest>(text); }

record::ReadResult<AgentRpcResponse> read_response(std::string_view text) {
  return record::read_text<AgentRpcResponse>(text);
}

AgentRpcRequest run_request(std::string_view method_name, std::string task) {
  return {.method = std::string(method_name), .task = std::move(task)};
}

AgentRpcRequest tool_list_request() { return {.method = std::string(method::kToolList)}; }

AgentRpcRequest tool_call_request(std::string tool_name, Json args) {
  return {.method = std::string(method::kToolCall), .tool_name = std::move(tool_name), .args = std::move(args)};
}

Json text_event(std::string text) { return event({{"type", "text"}, {"text", std::move(text)}}); }

Json tool_call_event(std::string name, Json args, std::optional<std::string> id) {
  // The id key is always present, holding null when the call had no id.
  Json body{{"type", "tool_call"}, {"name", std::move(name)}, {"args", std::move(args)}, {"id", nullptr}};
  if (id) body["id"] = std::move(*id);
  return event(std::move(body));
}

Json done_event(std::string text) { return event({{"type", "done"}, {"text", std::move(text)}}); }

Json stopped_event(std::string text) { return event({{"type", "stopped"}, {"text", std::move(text)}}); }

}  // namespace velm::agent::rpc
