// Makes one LLM call through our vendor clients, the way an agent does (build_vendor, a
// provider, the configured model string), and prints what came back as one JSON line, so that
// the openai package can be compared against it.
//   providers_call_dump < COMMAND_JSON
// The command: {"model", "base_url", "api_key", "stream", "api_mode", "persona", "messages"
// (session-file form), "input", "tools", "temperature", "top_p", "top_k", "max_tokens",
// "reasoning_effort"}. Prints {"reply": ...} or {"items": [...]}, or {"error": text}.
#include <iostream>
#include <iterator>
#include <string>

#include "common/json.hpp"
#include "common/record.hpp"
#include "agent/build_vendor.hpp"
#include "react/llm/providers/router.hpp"
#include "run_async.hpp"

namespace {

using namespace velm;
using namespace velm::react;
using namespace velm::react::llm;

// Keeps the session in memory, loaded from the command's "messages"; replace uses at(), so an
// index past the end throws instead of growing the list.
class Session final : public ReactSession {
 public:
  void push(LlmMessage message) override { messages_.push_back(std::move(message)); }
  void replace(std::size_t index, LlmMessage message) override { messages_.at(index) = std::move(message); }
  std::span<const LlmMessage> messages() const override { return messages_; }
  std::vector<LlmMessage> messages_;
};

// Holds the command's "tools" in memory so the client can read them through ReactContext.
class Context final : public ReactContext {
 public:
  void add_tool(LlmTool tool) override { tools_.push_back(std::move(tool)); }
  std::span<const LlmTool> tools() const override { return tools_; }
  std::vector<LlmTool> tools_;
};

// A key that is missing and a key set to JSON null both give nullopt, so the command may leave out
// any optional setting or set it to null.
template <class T>
std::optional<T> optional_member(const Json& command, const char* key) {
  if (!command.contains(key) || command[key].is_null()) return std::nullopt;
  return command[key].get<T>();
}

// Builds the request from the command. Only "model" is required (at() fails when it is absent);
// "input" defaults to "hi", "api_mode" to false, and each sampling setting is left unset unless
// given.
LlmRequest request_of(const Json& command) {
  LlmRequest request;
  request.input = Content::from(command.value("input", std::string("hi")));
  request.model = command.at("model").get<std::string>();
  request.api_mode = command.value("api_mode", false);
  request.temperature = optional_member<float>(command, "temperature");
  request.top_p = optional_member<float>(command, "top_p");
  request.top_k = optional_member<std::uint32_t>(command, "top_k");
  request.max_tokens = optional_member<std::uint32_t>(command, "max_tokens");
  // The effort text goes through reasoning_effort_from_str, so it is parsed by the same rules the
  // library uses.
  if (auto effort = optional_member<std::string>(command, "reasoning_effort"))
    request.reasoning_effort = reasoning_effort_from_str(*effort);
  return request;
}

// Turns one stream item into a one-key object, such as {"text": ...} or {"usage": ...}; a failed
// item becomes {"error": its display text}.
Json item_json(const StreamItem& item) {
  if (!item) return {{"error", item.error().display()}};
  return std::visit(
      [](const auto& t) -> Json {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, StreamToken::Text>) return {{"text", t.text}};
        else if constexpr (std::is_same_v<T, StreamToken::Reasoning>) return {{"reasoning", t.text}};
        else if constexpr (std::is_same_v<T, StreamToken::ToolCall>)
          return {{"tool_call", {{"name", t.name}, {"id", t.id ? Json(*t.id) : Json()}, {"args", t.args}}}};
        else if constexpr (std::is_same_v<T, StreamToken::Usage>) return {{"usage", record::to_json(t.usage)}};
        else if constexpr (std::is_same_v<T, StreamToken::Done>) return {{"done", true}};
        else return {{"stopped", true}};
      },
      item->value);
}

// Sends a blocking call unless "stream" is true. A blocking reply is serialized by its own writer
// and parsed back, so the printout shows exactly what the client would write. A streamed call
// collects items until next() yields nothing; an error item is kept as one entry, not turned into
// a top-level error.
asio::awaitable<Json> call(LlmClient& client, const Json& command, const Session& session, const Context& context) {
  const auto persona = optional_member<std::string>(command, "persona");
  if (!command.value("stream", false)) {
    auto reply = co_await client.complete(persona, request_of(command), session, context);
    // A failed blocking call prints {"error": ...} instead of a reply.
    if (!reply) co_return Json{{"error", reply.error().display()}};
    std::string text;
    reply->serialize(text);
    co_return Json{{"reply", Json::parse(text)}};
  }
  auto opened = co_await client.stream_complete(persona, request_of(command), session, context);
  // A stream that fails to open, for example on a non-2xx status, also prints a top-level error.
  if (!opened) co_return Json{{"error", opened.error().display()}};
  Json items = Json::array();
  while (auto item = co_await opened->next()) items.push_back(item_json(*item));
  co_return Json{{"items", items}};
}

}  // namespace

// Reads the whole command from stdin, builds the session, context and vendor, runs one call, and
// prints the result as one line. The exit code is 2 only when "messages" cannot be read; a failed
// call is still printed as JSON and exits 0.
int main() {
  const std::string text(std::istreambuf_iterator<char>(std::cin), {});
  const Json command = Json::parse(text);
  Session session;
  if (command.contains("messages")) {
    // The messages are dumped back to text and read by read_messages, so they must be in
    // session-file form.
    auto messages = read_messages(command["messages"].dump());
    if (!messages) {
      std::cerr << messages.error().display() << "\n";
      return 2;
    }
    session.messages_ = std::move(*messages);
  }
  Context context;
  for (const auto& tool : command.value("tools", Json::array()))
    context.tools_.push_back({tool.at("name"), tool.at("description"), tool.at("parameters")});

  agent::AgentConfig config;
  config.model = command.at("model");
  config.base_url = command.at("base_url");
  config.api_key = command.at("api_key");
  // The vendor is chosen from the model string and base URL, as for an agent, and is then
  // registered with a provider, so the call goes through the provider's routing.
  auto choice = agent::build_vendor(config);
  providers::LlmProvider provider;
  provider.register_vendor(choice.name, choice.client);
  const Json out = http::testing::run_async(call(provider, command, session, context));
  // to_text writes the whole result on one line, so the caller can read one JSON value per line.
  std::cout << record::detail::to_text(out) << "\n";
  return 0;
}
