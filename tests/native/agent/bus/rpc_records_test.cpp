// The records of the agent RPC protocol: one reader and writer for both sides.
#include <gtest/gtest.h>

#include "agent/bus/rpc_records.hpp"

namespace velm::agent::rpc {
namespace {

// outcome is matched as a prefix, so an expected "error:" or "refused:" with nothing after it
// checks only the kind.
struct ReadCase {
  const char* name;
  const char* text;
  // "method|task|tool_name|args[|timeout_ms][|refused:<why>]" or "error:<message>"
  const char* outcome;
};

// Renders a read request in the ReadCase outcome format. Absent fields show as "-", and the
// time-out and its refusal are appended only when set. A refused time-out still yields a request,
// not an error.
std::string describe(const record::ReadResult<AgentRpcRequest>& read) {
  if (!read) return "error:" + read.error().display();
  // if constexpr picks dump for the Json args and returns string fields as they are.
  auto opt = [](const auto& v) -> std::string {
    if (!v) return "-";
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, Json>) return v->dump();
    else return *v;
  };
  const std::string deadline = read->timeout_ms ? "|" + std::to_string(*read->timeout_ms) : "";
  const std::string refused = read->timeout_ms_error ? "|refused:" + *read->timeout_ms_error : "";
  return read->method + "|" + opt(read->task) + "|" + opt(read->tool_name) + "|" + opt(read->args) + deadline + refused;
}

// The object form takes keys in any order, ignores unknown keys and surrounding whitespace, and
// treats explicit nulls as absent. The array form is positional: method, task, tool_name, args,
// then an optional time-out, so it needs four or five elements. A time-out must be a whole number
// from 0 to 2^64 - 1; 5000.0 and 1e3 pass. A negative, fractional, oversized or string time-out is
// refused without failing the read.
TEST(AgentRpcRecords, RequestsAreReadByOneSetOfRules) {
  const ReadCase kCases[] = {
      {"method only", R"({"method":"llm_run"})", "llm_run|-|-|-"},
      {"any order, extra keys", R"( {"args":{"a":1},"x":2,"tool_name":"t","method":"tool/call"} )",
       R"(tool/call|-|t|{"a":1})"},
      {"explicit nulls", R"({"method":"m","task":null,"tool_name":null,"args":null})", "m|-|-|-"},
      {"array form", R"(["llm/run","hi",null,[1]])", "llm/run|hi|-|[1]"},
      {"no method", R"({"task":"x"})", "error:missing field `method` at line 1 column 12"},
      {"duplicate", R"({"method":"a","method":"b"})", "error:duplicate field `method` at line 1 column 24"},
      {"with the caller's time-out", R"({"method":"llm/run","task":"hi","timeout_ms":1500})", "llm/run|hi|-|-|1500"},
      {"array form with the time-out", R"(["llm/run","hi",null,null,0])", "llm/run|hi|-|-|0"},
      {"whole time-out written as a float", R"({"method":"m","timeout_ms":5000.0})", "m|-|-|-|5000"},
      {"time-out in exponent form", R"(["m",null,null,null,1e3])", "m|-|-|-|1000"},
      {"null time-out", R"({"method":"m","timeout_ms":null})", "m|-|-|-"},
      {"negative time-out", R"({"method":"m","timeout_ms":-1})", "m|-|-|-|refused:`timeout_ms` must be a whole number of milliseconds from 0 to 2^64 - 1, not -1"},
      {"fractional time-out", R"({"method":"m","timeout_ms":1.5})", "m|-|-|-|refused:`timeout_ms` must be a whole number of milliseconds from 0 to 2^64 - 1, not 1.5"},
      {"time-out past 2^64 - 1", R"({"method":"m","timeout_ms":18446744073709551616})", "m|-|-|-|refused:"},
      {"time-out not a number", R"({"method":"m","timeout_ms":"5"})", "m|-|-|-|refused:`timeout_ms` must be a whole number of milliseconds from 0 to 2^64 - 1, not a string"},
      {"short array", R"(["llm/run","hi",null])",
       "error:invalid length 3, expected struct AgentRpcRequest with 5 elements at line 1 column 21"},
      {"long array", R"(["llm/run","hi",null,null,1,2])", "error:"},
      {"not a record", R"("llm/run")", "error:invalid type: string \"llm/run\", expected struct AgentRpcRequest"},
      {"wrong member type", R"({"method":5})", "error:invalid type: integer `5`, expected a string"},
      {"trailing text", R"({"method":"m"} x)", "error:trailing characters"},
      {"not JSON", "hello", "error:expected value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string got = describe(read_request(c.text));
    // Only the first strlen(outcome) characters are compared; for "long array", which expects
    // "error:", any error message passes.
    EXPECT_EQ(got.substr(0, std::strlen(c.outcome)), c.outcome) << got;
  }
}

TEST(AgentRpcRecords, ResponsesReadTheSameWay) {
  // Responses take keys in any order, and "error" is kept even when ok is true; a missing result
  // stays empty.
  auto ok = read_response(R"({"error":"e","ok":true})");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_FALSE(ok->result);
  EXPECT_EQ(ok->error, "e");
  // The array form is positional: ok, result, error.
  auto array = read_response(R"([false,null,"boom"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->error, "boom");
  auto missing = read_response(R"({"result":1})");
  ASSERT_FALSE(missing);
  // The message holds only the text, with no line and column.
  EXPECT_EQ(missing.error().message, "missing field `ok`");
  auto wrong = read_response(R"([1,2,3])");
  ASSERT_FALSE(wrong);
  // In the array form the first element must be a boolean, so [1,2,3] is refused.
  EXPECT_NE(wrong.error().message.find("expected a boolean"), std::string::npos) << wrong.error().message;
}

// Request fields go out in a fixed order, with "timeout_ms" last and only when set. Keys inside
// JSON values come out sorted: args {"b":1,"a":2} is written a before b, and event keys as text
// before type. Responses are written ok, result, error, with a null result on failure.
TEST(AgentRpcRecords, WritingKeepsTheFieldOrderAndSortsValuesInside) {
  EXPECT_EQ(write_request(run_request("llm_run", "hi")), R"({"method":"llm_run","task":"hi","tool_name":null,"args":null})");
  EXPECT_EQ(write_request(tool_list_request()), R"({"method":"tool/list","task":null,"tool_name":null,"args":null})");
  AgentRpcRequest bounded = run_request("llm/run", "hi");
  bounded.timeout_ms = 2500;
  EXPECT_EQ(write_request(bounded), R"({"method":"llm/run","task":"hi","tool_name":null,"args":null,"timeout_ms":2500})");
  EXPECT_EQ(write_request(tool_call_request("t", Json{{"b", 1}, {"a", 2}})),
            R"({"method":"tool/call","task":null,"tool_name":"t","args":{"a":2,"b":1}})");
  EXPECT_EQ(write_response(AgentRpcResponse::success(text_event("Hel"))),
            R"({"ok":true,"result":{"event":{"text":"Hel","type":"text"}},"error":null})");
  EXPECT_EQ(write_response(AgentRpcResponse::success(tool_call_event("n", Json{{"x", 1}}, std::nullopt))),
            R"({"ok":true,"result":{"event":{"args":{"x":1},"id":null,"name":"n","type":"tool_call"}},"error":null})");
  EXPECT_EQ(write_response(AgentRpcResponse::failure("unsupported method")),
            R"({"ok":false,"result":null,"error":"unsupported method"})");
}

// llm_run and stream_run are accepted spellings, but case and a trailing space each make a name
// fail to match.
TEST(AgentRpcRecords, MethodNamesAreComparedExactly) {
  EXPECT_TRUE(method::is_llm_run("llm_run"));
  EXPECT_TRUE(method::is_stream_run("stream_run"));
  EXPECT_FALSE(method::is_llm_run("LLM/run"));
  EXPECT_FALSE(method::is_stream_run("stream/run "));
}

}  // namespace
}  // namespace velm::agent::rpc
