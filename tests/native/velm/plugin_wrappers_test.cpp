// The plugin wrappers as Python code changes them: what a plugin sees of each native value,
// and what comes back of it.
#include <functional>
#include <string>

#include "python_harness.hpp"
#include "react/engine/json_text.hpp"
#include "velm/py_llm_request_wrapper.hpp"
#include "velm/py_llm_response_wrapper.hpp"
#include "velm/py_tool_call_wrapper.hpp"
#include "velm/py_tool_result_wrapper.hpp"

namespace velm::testing {
namespace {

using namespace py_bridge;
namespace chat = react::llm::chat;
namespace responses = react::llm::responses;

// Runs `code` with the wrapper bound to `w` and `raises(error, fn, *args)` at hand; a failing
// assert fails the test.
void run_on(py::handle wrapper, const std::string& code) {
  // Defines the `raises` helper in a fresh namespace, then binds `w` into that same namespace and
  // runs the case code there, so both names are visible to it. A Python exception, including a
  // failed assert, arrives as py::error_already_set and is recorded as a non-fatal failure, so a
  // loop over cases goes on with the next one.
  try {
    py::dict scope = run_python(R"(
def raises(error, fn, *args):
    try:
        fn(*args)
    except error:
        return
    raise AssertionError(f"{fn.__name__}{args} did not raise {error.__name__}")
)");
    scope["w"] = wrapper;
    py::exec(code, scope);
  } catch (const py::error_already_set& e) {
    ADD_FAILURE() << e.what();
  }
}

// Reads the C++ wrapper behind a Python object by const reference, so the test sees exactly the
// state Python code left in it. pybind11 throws a cast error if the object is not a PyW.
template <class PyW>
const PyW& as(py::handle wrapper) {
  return wrapper.cast<const PyW&>();
}

// A request with fixed settings: model "m", temperature 0.5, max_tokens 100, and top_p and top_k
// unset. The settings test below reads these back from Python.
agent::LlmRequestWrapper request_with(react::Content input) {
  agent::LlmRequestWrapper request;
  request.input = std::move(input);
  request.model = "m";
  request.temperature = 0.5f;
  request.max_tokens = 100;
  return request;
}

// Python sees the input as JSON text, and each assignment is parsed back. Text that is not JSON
// ('hello') stays text, and a JSON scalar such as 42 also stays text. A JSON array becomes content
// parts, with entries that are not part objects (the 5) dropped. A lone part object does not
// become a part but is kept as its serialised text, keys in name order.
TEST(LlmRequestWrapper, InputTravelsAsJsonText) {
  using Parts = std::vector<react::ContentPart>;
  const react::ContentPart hi{react::ContentPart::Text{"hi"}};
  const struct {
    const char* name;
    const char* code;
    react::Content expected;
  } kCases[] = {
      {"unchanged text", "assert w.input == '\"hello\"'", {"hello"}},
      {"bare text", "w.input = 'hello'", {"hello"}},
      {"a number", "w.input = '42'", {"42"}},
      {"an empty array", "w.input = '[]'", {Parts{}}},
      {"parts, bad ones skipped", "w.input = '[{\"type\":\"text\",\"text\":\"hi\"}, 5]'", {Parts{hi}}},
      {"one part object stays text", "w.input = '{\"type\": \"text\", \"text\": \"hi\"}'",
       {"{\"text\":\"hi\",\"type\":\"text\"}"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh wrapper holding the text "hello", so no assignment reaches the
    // next case. The first case assigns nothing and checks that plain text reads back quoted.
    py::object w = llm_request_to_py(request_with({"hello"}));
    run_on(w, c.code);
    EXPECT_EQ(llm_request_from_py(as<PyLlmRequestWrapper>(w)).input, c.expected);
  }
  py::object parts = llm_request_to_py(request_with({Parts{hi}}));
  // Parts read as a JSON array of objects and, left untouched, come back as the same parts. The
  // trailing `, w.input` puts the actual text into the assertion message.
  run_on(parts, "assert w.input == '[{\"text\":\"hi\",\"type\":\"text\"}]', w.input");
  EXPECT_EQ(llm_request_from_py(as<PyLlmRequestWrapper>(parts)).input, (react::Content{Parts{hi}}));
}

TEST(LlmRequestWrapper, SettingsReadBackAndRefuseWrongTypes) {
  // api_mode true reads as "responses" and High effort as "high"; the unset top_p and top_k read
  // as None.
  auto request = request_with({"x"});
  request.api_mode = true;
  request.reasoning_effort = react::llm::ReasoningEffort::High;
  py::object w = llm_request_to_py(request);
  // temperature is stored as a 32-bit float, so 0.7 reads back as 0.699999988079071. Wrong types
  // raise TypeError, while out-of-range integers raise OverflowError: -1 for max_tokens and 2**32
  // for top_k. "LOW" sets the effort to Low, but "Responses" does not select the Responses format.
  run_on(w, R"(
assert (w.model, w.max_tokens, w.top_p, w.top_k) == ("m", 100, None, None)
assert w.temperature == 0.5 and w.api_mode == "responses" and w.reasoning_effort == "high"
w.temperature = 0.7
assert w.temperature == 0.699999988079071
for name, value, error in [("model", None, TypeError), ("input", None, TypeError), ("api_mode", None, TypeError),
                           ("max_tokens", -1, OverflowError), ("top_k", 2**32, OverflowError),
                           ("max_tokens", 1.5, TypeError), ("temperature", "hot", TypeError)]:
    raises(error, setattr, w, name, value)
w.top_k = 4
w.reasoning_effort = "LOW"
w.api_mode = "Responses"
)");
  const auto back = llm_request_from_py(as<PyLlmRequestWrapper>(w));
  EXPECT_EQ(back.temperature, 0.7f);
  EXPECT_EQ(back.top_k, 4u);
  // The refused -1 and 1.5 left max_tokens at its old value of 100.
  EXPECT_EQ(back.max_tokens, 100u);
  EXPECT_FALSE(back.api_mode) << "only the exact word selects the Responses format";
  EXPECT_EQ(back.reasoning_effort, react::llm::ReasoningEffort::Low);

  // An unknown effort word falls back to Medium instead of failing, and the exact lower-case
  // "responses" turns api_mode back on.
  run_on(w, "w.reasoning_effort = 'sometimes'; w.api_mode = 'responses'");
  EXPECT_EQ(llm_request_from_py(as<PyLlmRequestWrapper>(w)).reasoning_effort, react::llm::ReasoningEffort::Medium);
  EXPECT_TRUE(llm_request_from_py(as<PyLlmRequestWrapper>(w)).api_mode);
  // None clears the effort, so the optional comes back empty.
  run_on(w, "w.reasoning_effort = None");
  EXPECT_FALSE(llm_request_from_py(as<PyLlmRequestWrapper>(w)).reasoning_effort);
}

// A chat tool call of type "function" with the given id, name and argument text.
chat::ToolCall tool_call(std::string id, std::string name, std::string args) {
  return {std::move(id), "function", chat::FunctionCall{std::move(name), std::move(args)}};
}

// Wraps one assistant message as the only choice (index 0, finish reason "stop") of a chat
// completion whose usage is 3 + 4 = 7 tokens.
react::llm::LlmResponse chat_reply(chat::ChatMessage message) {
  chat::ChatCompletionResponse reply{"chatcmpl-1", "chat.completion", 7, "gpt-x"};
  reply.choices.push_back(chat::Choice{0, std::move(message), "stop"});
  reply.usage = chat::Usage{3, 4, 7, std::nullopt};
  return {std::move(reply)};
}

// An assistant message with no content and two tool calls, add then mul; the wrapper's view shows
// only the first.
react::llm::LlmResponse two_calls() {
  chat::ChatMessage message{"assistant"};
  message.tool_calls = std::vector{tool_call("c1", "add", R"({"a": 1})"), tool_call("c2", "mul", "{}")};
  return chat_reply(std::move(message));
}

react::llm::LlmResponse text_reply(std::string text) {
  chat::ChatMessage message{"assistant"};
  message.content = std::move(text);
  return chat_reply(std::move(message));
}

react::llm::LlmResponse responses_reply(std::vector<responses::ResponsesItem> output) {
  responses::ResponsesResponse reply{"resp-1", "response", 9, "completed", "gpt-r", std::move(output)};
  reply.usage = responses::ResponsesUsage{1, std::nullopt, 2, std::nullopt, 3};
  return {std::move(reply)};
}

using Item = responses::ResponsesItem;
// Output items for the Responses cases. The two calls differ in item id, call id, name and
// arguments, so a case can tell which one survived a change.
const Item kReasoning{Item::Reasoning{}};
const Item kCall{Item::FunctionCall{"fc_1", "call_9", "add", R"({"a":1})"}};
const Item kLaterCall{Item::FunctionCall{"fc_2", "call_10", "mul", "{}"}};
Item message_item(std::string text) {
  return {Item::Message{"msg_1", "assistant", {{responses::ResponsesContentPart::OutputText{std::move(text), {}}}}}};
}

// std::get throws for a Responses-format reply, and at() throws when there are no choices.
const chat::ChatMessage& first_message(const react::llm::LlmResponse& reply) {
  return std::get<chat::ChatCompletionResponse>(reply.value).choices.at(0).message;
}

// The view comes from the first choice or the first output item only. A chat tool call shows its
// name, arguments and id; chat text shows even when empty; no choices or no content show Done. In
// the Responses format, empty message text shows Done, a leading reasoning item hides the message
// after it, and a function call shows no id.
TEST(LlmResponseWrapper, ShowsTheFirstTextOrToolCall) {
  const struct {
    const char* name;
    react::llm::LlmResponse reply;
    ReplyView view;
  } kCases[] = {
      {"chat with two tool calls", two_calls(), {"ToolCall", std::nullopt, "add", R"({"a": 1})", "c1"}},
      {"chat text", text_reply("hi"), {"Text", "hi"}},
      {"chat empty text", text_reply(""), {"Text", ""}},
      {"chat without choices", {chat::ChatCompletionResponse{}}, {"Done"}},
      {"chat without content", chat_reply(chat::ChatMessage{"assistant"}), {"Done"}},
      {"responses text", responses_reply({message_item("a"), message_item("b")}), {"Text", "a"}},
      {"responses empty text", responses_reply({message_item("")}), {"Done"}},
      {"responses reasoning first", responses_reply({kReasoning, message_item("a")}), {"Done"}},
      {"responses call", responses_reply({kCall}), {"ToolCall", std::nullopt, "add", R"({"a":1})"}},
      {"responses empty", responses_reply({}), {"Done"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    py::object w = llm_response_to_py({c.reply});
    EXPECT_EQ(as<PyLlmResponseWrapper>(w).view, c.view);
    EXPECT_EQ(llm_response_from_py(as<PyLlmResponseWrapper>(w)).response, c.reply) << "unchanged: the reply as it came";
  }
}

// The first call's new arguments; the other calls, ids and usage stay.
void set_first_arguments(react::llm::LlmResponse& reply, std::string args) {
  auto& choice = std::get<chat::ChatCompletionResponse>(reply.value).choices[0];
  choice.message.tool_calls->at(0).function.arguments = std::move(args);
  // An edited call comes back with this finish reason in place of "stop".
  choice.finish_reason = "tool_calls";
}

TEST(LlmResponseWrapper, AChangeKeepsWhatItDoesNotTouch) {
  // Switching a chat call to Text drops all its tool calls and keeps the finish reason "stop". Any
  // type other than the exact 'ToolCall', such as 'toolcall', counts as text, so the calls are
  // dropped and the content stays unset. In the Responses format, a renamed call keeps its ids and
  // the later call. Made text, the reply loses every function call, keeps the reasoning item and
  // puts a new message with an empty id first.
  const struct {
    const char* name;
    react::llm::LlmResponse reply;
    const char* code;
    std::function<void(react::llm::LlmResponse&)> expect;  // turns the reply into the expected one
  } kCases[] = {
      {"arguments of the first call", two_calls(), "w.tool_args = '{\"b\": 2}'",
       [](auto& r) { set_first_arguments(r, R"({"b":2})"); }},
      {"arguments that are not JSON", two_calls(), "w.tool_args = 'nope'",
       [](auto& r) { set_first_arguments(r, "{}"); }},
      {"text", text_reply("hi"), "w.content = 'bye'",
       [](auto& r) { std::get<0>(r.value).choices[0].message.content = "bye"; }},
      {"a call made text", two_calls(), "w.response_type = 'Text'; w.content = 'done'",
       [](auto& r) { auto& m = std::get<0>(r.value).choices[0].message; m.tool_calls.reset(); m.content = "done"; }},
      {"a lower-case type is text", two_calls(), "w.response_type = 'toolcall'",
       [](auto& r) { std::get<0>(r.value).choices[0].message.tool_calls.reset(); }},
      {"responses call renamed keeps its call id", responses_reply({kCall, kLaterCall}), "w.tool_name = 'sub'",
       [](auto& r) { std::get<Item::FunctionCall>(std::get<1>(r.value).output[0].value).name = "sub"; }},
      {"responses call made text drops every call", responses_reply({kCall, kReasoning, kLaterCall}),
       "w.response_type = 'Text'; w.content = 'ok'",
       [](auto& r) { std::get<1>(r.value).output = {Item{Item::Message{"", "assistant", {{responses::ResponsesContentPart::OutputText{"ok", {}}}}}}, kReasoning}; }},
      {"responses text changed", responses_reply({message_item("a")}), "w.content = 'b'",
       [](auto& r) { std::get<1>(r.value).output = {message_item("b")}; }},
  };
  // Each case edits fields from Python, and `expect` makes the matching edit to a copy of the
  // original. The whole reply is then compared, so any other field the wrapper disturbed fails the
  // test. Argument text is stored compacted ('{"b": 2}' becomes '{"b":2}'), and text that is not
  // JSON becomes "{}".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    py::object w = llm_response_to_py({c.reply});
    run_on(w, c.code);
    // A copy, because the case table is const and the reply the wrapper was built from must stay
    // as it was.
    auto expected = c.reply;
    c.expect(expected);
    EXPECT_EQ(llm_response_from_py(as<PyLlmResponseWrapper>(w)).response, expected);
  }
}

// Switching a text reply to ToolCall creates one call. Its id is "call_" followed by 36
// characters, 41 in all. Its arguments are "{}" when none are set, and the old text content is
// cleared.
TEST(LlmResponseWrapper, ANewToolCallGetsAFreshId) {
  py::object w = llm_response_to_py({text_reply("hi")});
  run_on(w, "w.response_type = 'ToolCall'; w.tool_name = 'add'");
  auto back = llm_response_from_py(as<PyLlmResponseWrapper>(w)).response;
  const auto& calls = *first_message(back).tool_calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].id.starts_with("call_")) << calls[0].id;
  EXPECT_EQ(calls[0].id.size(), 5u + 36u);
  EXPECT_EQ(calls[0].function.arguments, "{}");
  EXPECT_FALSE(first_message(back).content);

  // In the Responses format the new call goes in front of the existing reasoning item, at
  // output[0], and the JSON array '[1]' is kept as its arguments.
  py::object r = llm_response_to_py({responses_reply({kReasoning})});
  run_on(r, "w.response_type = 'ToolCall'; w.tool_name = 'add'; w.tool_args = '[1]'");
  auto call = std::get<Item::FunctionCall>(std::get<1>(llm_response_from_py(as<PyLlmResponseWrapper>(r)).response.value).output[0].value);
  EXPECT_TRUE(call.call_id.starts_with("call_"));
  EXPECT_EQ(call.arguments, "[1]");
  // response_type refuses None with TypeError instead of treating it as text.
  run_on(r, "raises(TypeError, setattr, w, 'response_type', None)");
}

// Arguments show as compact JSON text, with id None when unset. An assignment that parses as JSON
// is stored parsed; any other text is stored as a JSON string, so 'abc' and '"abc"' give the same
// value.
TEST(ToolCallWrapper, ArgumentsAreReadAsJsonOrKeptAsText) {
  const struct {
    const char* code;
    Json args;
  } kCases[] = {
      {"assert (w.name, w.args, w.id) == ('add', '{\"a\":1}', None)", Json{{"a", 1}}},
      {"w.args = '{\"b\": [true]}'", Json{{"b", {true}}}},
      {"w.args = 'abc'", Json("abc")},
      {"w.args = '\"abc\"'", Json("abc")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    py::object w = tool_call_to_py({std::nullopt, "add", Json{{"a", 1}}});
    run_on(w, c.code);
    EXPECT_EQ(tool_call_from_py(as<PyToolCallWrapper>(w)).args, c.args);
  }
  // Starting from null arguments: name and args refuse None, while id and name take new text.
  py::object w = tool_call_to_py({std::nullopt, "add", Json()});
  run_on(w, "raises(TypeError, setattr, w, 'name', None); "
            "raises(TypeError, setattr, w, 'args', None); w.id = 'x'; w.name = 'other'");
  const auto back = tool_call_from_py(as<PyToolCallWrapper>(w));
  EXPECT_EQ(back.id, "x");
  EXPECT_EQ(back.name, "other");
}

// The result shows as JSON text ('"ok"', 'null'), and text that is not JSON is stored as a JSON
// string. Setting success to False leaves result and error as they were. The empty code checks
// that a nested object survives the round trip untouched.
TEST(ToolResultWrapper, AnUnchangedResultComesBackAsItWas) {
  const struct {
    const char* name;
    agent::ToolResultWrapper in;
    const char* code;
    agent::ToolResultWrapper out;
  } kCases[] = {
      {"string", {true, Json("ok"), std::nullopt}, "assert w.result == '\"ok\"'", {true, Json("ok"), std::nullopt}},
      {"object", {true, Json{{"a", {1, 2}}}, std::nullopt}, "", {true, Json{{"a", {1, 2}}}, std::nullopt}},
      {"failure", {false, Json(), "Tool error: x"}, "assert (w.result, w.success, w.error) == ('null', False, 'Tool error: x')",
       {false, Json(), "Tool error: x"}},
      {"text that is not JSON", {true, Json(1), std::nullopt}, "w.result = 'plain words'",
       {true, Json("plain words"), std::nullopt}},
      {"made a failure", {true, Json(1), std::nullopt}, "w.success = False", {false, Json(1), std::nullopt}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    py::object w = tool_result_to_py(c.in);
    run_on(w, c.code);
    const auto back = tool_result_from_py(as<PyToolResultWrapper>(w));
    EXPECT_EQ(back.success, c.out.success);
    EXPECT_EQ(back.result, c.out.result);
    EXPECT_EQ(back.error, c.out.error);
  }
  // success accepts only a bool, so the integer 1 is refused with TypeError; result refuses None.
  py::object w = tool_result_to_py({true, Json(1), std::nullopt});
  run_on(w, "raises(TypeError, setattr, w, 'success', 1); "
            "raises(TypeError, setattr, w, 'result', None)");
}

}  // namespace
}  // namespace velm::testing
