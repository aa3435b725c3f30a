// The MCP operations on top of the exchange: handshake, tools, resources, prompts, restart.
#include <string>
#include <unordered_set>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "agent/mcp/mcp_client.hpp"

namespace velm::agent::mcp {

namespace {

// The version sent is kProtocolVersion, and the client identifies itself by a fixed name and
// version.
Json handshake_params() {
  // The client declares no capabilities: it serves neither roots nor sampling.
  return Json{{"protocolVersion", kProtocolVersion},
              {"capabilities", Json::object()},
              {"clientInfo", {{"name", "orvelle-agent"}, {"version", "1.0.0"}}}};
}

// Used when the initialize result carries no "capabilities" member; all three features then read
// as unsupported.
Json default_capabilities() { return Json{{"tools", false}, {"resources", false}, {"prompts", false}}; }

// Keeps the server's JSON-RPC code and message.
McpError server_error(const JsonRpcError& error) { return McpError::server(error.code, error.message); }

// A read failure becomes a protocol error holding its display text; a success is unwrapped.
template <class T>
McpResult<T> protocol_or(record::ReadResult<T> read) {
  if (!read) return err(McpError::protocol(read.error().display()));
  return std::move(*read);
}

// The list in a page's result: its member of that name, else the whole result.
const Json& list_value(const Json& result, const char* member) {
  // {"resources": [...]} yields the array; a result that is itself the array, or an object without
  // the member, is returned whole for the reader to judge.
  if (result.is_object()) {
    if (auto found = result.find(member); found != result.end()) return *found;
  }
  return result;
}

// Unlike list_value, a missing "tools" member or a non-object result reads as an empty list rather
// than the whole result.
McpResult<std::vector<ToolDefinition>> read_tool_page(const Json& result) {
  static const Json kNone = Json::array();
  const Json* tools = &kNone;
  if (result.is_object()) {
    if (auto found = result.find("tools"); found != result.end()) tools = &*found;
  }
  return protocol_or(read_tools(*tools));
}

McpResult<std::vector<McpResource>> read_resource_page(const Json& result) {
  return protocol_or(read_resources(list_value(result, "resources")));
}

McpResult<std::vector<McpPrompt>> read_prompt_page(const Json& result) {
  return protocol_or(read_prompts(list_value(result, "prompts")));
}

// A missing or non-string "nextCursor" ends pagination.
std::optional<std::string> next_cursor(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto found = result.find("nextCursor");
  if (found == result.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

// Holds calls back for as long as a restart's handshake is pending.
class McpClient::RestartGuard {
 public:
  // Overlapping restarts share one gate. The counter and gate change only under fields_mutex_, and
  // the first restart to start creates the gate.
  RestartGuard(McpClient& client, const asio::any_io_executor& executor) : client_(client) {
    std::lock_guard lock(client_.fields_mutex_);
    if (client_.restarts_pending_++ == 0) client_.restart_gate_ = std::make_shared<RestartGate>(executor, 1);
  }
  // Only the last restart to finish closes and drops the gate; earlier ones just decrement the
  // count.
  ~RestartGuard() {
    std::lock_guard lock(client_.fields_mutex_);
    if (--client_.restarts_pending_ > 0) return;
    client_.restart_gate_->close();  // lets every waiting call go
    client_.restart_gate_.reset();
  }
  RestartGuard(const RestartGuard&) = delete;
  RestartGuard& operator=(const RestartGuard&) = delete;

 private:
  McpClient& client_;
};

// Waits for any pending restart, then handshakes with no time limit.
asio::awaitable<McpResult<ServerCapabilities>> McpClient::initialize() {
  co_await restarts_done();
  co_return co_await handshake(std::nullopt);
}

// Refuses a second handshake. A transport failure marks the client failed; an error reply from the
// server only returns initialization_failed. The state becomes Connected before the initialized
// notification is sent, so if that send fails the error is returned with the client already
// initialized.
asio::awaitable<McpResult<ServerCapabilities>> McpClient::handshake(Timeout timeout) {
  if (initialized_.load()) co_return err(McpError::initialization_failed("Already initialized"));
  auto response = co_await request("initialize", handshake_params(), timeout, false);
  if (!response) {
    set_failed(response.error().display());
    co_return err(std::move(response).error());
  }
  if (response->error) co_return err(McpError::initialization_failed(response->error->message));
  Json value = default_capabilities();
  // Capabilities are read only from an object result that has the member; otherwise the defaults
  // stand.
  if (response->result && response->result->is_object()) {
    if (auto found = response->result->find("capabilities"); found != response->result->end()) value = *found;
  }
  auto capabilities = read_capabilities(value);
  if (!capabilities) co_return err(McpError::protocol(capabilities.error().display()));
  {
    std::lock_guard lock(fields_mutex_);
    capabilities_ = *capabilities;
  }
  initialized_.store(true);
  set_state(ConnectionState{ConnectionState::Connected{}});
  if (auto sent = co_await notify("notifications/initialized", std::nullopt); !sent) co_return err(std::move(sent).error());
  co_return std::move(*capabilities);
}

// The first request has no params and later ones send {"cursor": c}, with pages appended in order.
// A response without a result ends the listing with what was gathered. With cursors "p2", "p3",
// "p2", the third page request is never sent and a protocol error is returned.
template <class T>
asio::awaitable<McpResult<std::vector<T>>> McpClient::list_all(std::string method,
                                                              McpResult<std::vector<T>> (*read_page)(const Json&)) {
  std::vector<T> all;
  std::optional<Json> params;
  // A server that hands out a cursor again would have us list for ever.
  std::unordered_set<std::string> cursors;
  for (;;) {
    auto response = co_await call(method, params);
    if (!response) co_return err(std::move(response).error());
    if (response->error) co_return err(server_error(*response->error));
    if (!response->result) co_return all;
    auto page = read_page(*response->result);
    if (!page) co_return err(std::move(page).error());
    // The first page is moved in whole instead of element by element.
    if (all.empty())
      all = std::move(*page);
    else
      all.insert(all.end(), std::make_move_iterator(page->begin()), std::make_move_iterator(page->end()));
    auto cursor = next_cursor(*response->result);
    if (!cursor) co_return all;
    if (!cursors.insert(*cursor).second)
      co_return err(McpError::protocol(fmt::format("{} returned a page cursor it had returned before", method)));
    params = Json::object();
    (*params)["cursor"] = std::move(*cursor);
  }
}

asio::awaitable<McpResult<std::vector<ToolDefinition>>> McpClient::list_tools() {
  co_return co_await list_all<ToolDefinition>("tools/list", &read_tool_page);
}

asio::awaitable<McpResult<Json>> McpClient::call_tool(std::string name, Json arguments, Timeout timeout) {
  Json params = Json::object();
  params["name"] = std::move(name);
  params["arguments"] = std::move(arguments);
  auto response = co_await call("tools/call", std::move(params), timeout);
  if (!response) co_return err(std::move(response).error());
  if (response->error) co_return err(server_error(*response->error));
  // Unlike a listing, a tool call without a result is an error.
  if (!response->result) co_return err(McpError::protocol("No result in response"));
  co_return parse_tool_call_result(std::move(*response->result));
}

// A non-object result, or one whose isError is absent, not a boolean or false, is returned
// unchanged. With isError true, the first "text" string found in an object of "content" becomes
// the error, then a string "error" member, then a fixed message. Content
// [{"type":"image"},{"text":"boom"}] gives the protocol error "boom".
McpResult<Json> McpClient::parse_tool_call_result(Json result) {
  if (!result.is_object()) return result;
  auto is_error = result.find("isError");
  if (is_error == result.end() || !is_error->is_boolean() || !is_error->get<bool>()) return result;
  if (auto content = result.find("content"); content != result.end() && content->is_array()) {
    for (const Json& item : *content) {
      if (!item.is_object()) continue;
      if (auto text = item.find("text"); text != item.end() && text->is_string())
        return err(McpError::protocol(text->get<std::string>()));
    }
  }
  if (auto error = result.find("error"); error != result.end() && error->is_string())
    return err(McpError::protocol(error->get<std::string>()));
  return err(McpError::protocol("MCP tool call returned isError=true"));
}

asio::awaitable<McpResult<std::vector<McpResource>>> McpClient::list_resources() {
  co_return co_await list_all<McpResource>("resources/list", &read_resource_page);
}

asio::awaitable<McpResult<ReadResourceResult>> McpClient::read_resource(std::string uri) {
  Json params = Json::object();
  params["uri"] = std::move(uri);
  auto response = co_await call("resources/read", std::move(params));
  if (!response) co_return err(std::move(response).error());
  if (response->error) co_return err(server_error(*response->error));
  if (!response->result) co_return err(McpError::protocol("No result in response"));
  co_return protocol_or(read_resource_result(*response->result));
}

// Any failure, including a server error, yields an empty list.
asio::awaitable<std::vector<McpPrompt>> McpClient::list_prompts() {
  auto prompts = co_await list_all<McpPrompt>("prompts/list", &read_prompt_page);
  if (!prompts) co_return std::vector<McpPrompt>{};
  co_return std::move(*prompts);
}

// The guard lives to the end of the function, so calls held at the gate resume only after the
// handshake has succeeded or failed. Clearing initialized_ lets handshake run again.
asio::awaitable<McpResult<ServerCapabilities>> McpClient::restart(std::chrono::milliseconds handshake_timeout) {
  const RestartGuard pending(*this, co_await asio::this_coro::executor);
  set_state(ConnectionState{ConnectionState::Reconnecting{}});
  restart_count_.fetch_add(1);
  initialized_.store(false);
  {
    std::lock_guard lock(fields_mutex_);
    capabilities_.reset();
  }
  // The notification that ends the handshake is not waited for, so the time-out bounds it all.
  auto capabilities = co_await handshake(handshake_timeout);
  if (!capabilities) {
    set_failed(capabilities.error().display());
    co_return err(std::move(capabilities).error());
  }
  {
    // handshake already set Connected; here the previous error is also cleared under the lock, so
    // health reports stop showing it.
    std::lock_guard lock(fields_mutex_);
    state_ = ConnectionState{ConnectionState::Connected{}};
    last_error_.reset();
  }
  co_return std::move(*capabilities);
}

}  // namespace velm::agent::mcp
