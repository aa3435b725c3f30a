/*
 * Checks the MCP protocol records. read_response reads one JSON-RPC line and, on failure, gives an
 * error text naming the kind of fault and its line and column. The tool, resource, prompt,
 * resource-contents and capability readers are checked on parsed JSON. The request, notification
 * and record writers are checked on exact serialized text. Every case compares either a read value
 * or the exact error display, so any change to wording or field handling shows here.
 */
#include "agent/mcp/protocol.hpp"

#include <gtest/gtest.h>

namespace velm::agent::mcp {
namespace {

// Either one case that must read, when error is null, or one that must fail with exactly that
// text.
struct ResponseCase {
  const char* name;
  const char* text;
  const char* error;  // null: reads
};

TEST(JsonRpcResponseReader, ReadsOrFailsWithTheKitsTexts) {
  // Version "1.0" is accepted, but a null version is a type error. Repeated keys are rejected. An
  // error code must be an integer that fits i32: 2147483648 is 2^31, one past the largest, and 1.5
  // is fractional. The array form gives the fields in order, version then id. Text after a
  // complete record fails at the column where it starts.
  const ResponseCase kCases[] = {
      {"result", R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})", nullptr},
      {"null result is none", R"({"id":1,"result":null})", nullptr},
      {"old version kept", R"({"jsonrpc":"1.0","id":1})", nullptr},
      {"null version", R"({"jsonrpc":null,"id":1})", "invalid type: null, expected a string at line 1 column 16"},
      {"duplicate id", R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 14"},
      {"error without code", R"({"id":1,"error":{"message":"m"}})", "missing field `code` at line 1 column 32"},
      {"code past i32", R"({"id":1,"error":{"code":2147483648,"message":"m"}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 35"},
      {"fractional code", R"({"id":1,"error":{"code":1.5,"message":"m"}})",
       "invalid type: floating point `1.5`, expected i32 at line 1 column 28"},
      {"array form", R"(["2.0", 7])", nullptr},
      {"array form null version", R"([null, 7])", "invalid type: null, expected a string at line 1 column 6"},
      {"not a record", R"("text")", "invalid type: string \"text\", expected struct JsonRpcResponse at line 1 column 6"},
      {"trailing text", R"({"id":1} x)", "trailing characters at line 1 column 10"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto read = read_response(c.text);
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().display(), c.error);
    } else {
      EXPECT_TRUE(read) << read.error().display();
    }
  }
}

TEST(JsonRpcResponseReader, TellsResponsesRequestsAndNotificationsApart) {
  // A record with a method but no id reads as a notification: null id, not a request, and neither
  // result nor error.
  auto notification = read_response(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})");
  ASSERT_TRUE(notification);
  EXPECT_TRUE(notification->id.is_null());
  EXPECT_FALSE(notification->is_request());
  EXPECT_FALSE(notification->result || notification->error);

  // A record with both an id and a method reads as a request from the server.
  auto request = read_response(R"({"jsonrpc":"2.0","id":"s1","method":"ping"})");
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->is_request());

  auto error = read_response(R"({"id":3,"error":{"code":-32601,"message":"nope","data":[1]}})");
  ASSERT_TRUE(error);
  // An error's optional data value is kept as given.
  EXPECT_EQ(error->error, (JsonRpcError{-32601, "nope", Json::array({1})}));

  // answers(3) matches only the integer 3. The string "3", the float 3.0, null and -3 all fail to
  // match.
  const std::pair<const char*, bool> kIds[] = {{R"({"id":3})", true}, {R"({"id":"3"})", false}, {R"({"id":3.0})", false},
                                               {R"({"id":null})", false}, {R"({"id":-3})", false}};
  for (const auto& [text, answers] : kIds) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_response(text)->answers(3), answers);
  }
  // A two-element array gives the version and id only. It matches its id but carries no result or
  // error.
  auto array = read_response(R"(["2.0", 7])");
  EXPECT_TRUE(array->answers(7));
  EXPECT_FALSE(array->result || array->error);
}

TEST(McpRecordReaders, ReadToolsResourcesPromptsAndContents) {
  struct Case {
    const char* name;
    const char* json;
    const char* error;
  };
  // The schema may come under either inputSchema or input_schema, but not both; the clash is
  // reported as a duplicate input_schema. The name is required. The description may be missing but
  // not null. The tool list must be an array.
  const Case kTools[] = {
      {"camel schema", R"([{"name":"t","inputSchema":{"type":"object"}}])", nullptr},
      {"snake schema", R"([{"name":"t","input_schema":{"type":"object"}}])", nullptr},
      {"both schemas", R"([{"name":"t","input_schema":{},"inputSchema":{}}])", "duplicate field `input_schema`"},
      {"no name", R"([{"description":"d"}])", "missing field `name`"},
      {"null description", R"([{"name":"t","description":null}])", "invalid type: null, expected a string"},
      {"not a list", R"({"name":"t"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : kTools) {
    SCOPED_TRACE(c.name);
    auto read = read_tools(Json::parse(c.json));
    if (c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().display(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error().display();
      // A missing description reads as an empty string.
      EXPECT_EQ((*read)[0], (ToolDefinition{"t", "", Json{{"type", "object"}}}));
    }
  }

  // The mime type is read from either key spelling. When it is absent it stays nullopt, while uri
  // is required.
  auto resources = read_resources(Json::parse(
      R"([{"uri":"a://1","name":"one","mimeType":"text/plain"},{"uri":"a://2","name":"two","mime_type":"x/y"},{"uri":"a://3","name":"three"}])"));
  ASSERT_TRUE(resources) << resources.error().display();
  EXPECT_EQ((*resources)[0].mime_type, "text/plain");
  EXPECT_EQ((*resources)[1].mime_type, "x/y");
  EXPECT_EQ((*resources)[2].mime_type, std::nullopt);
  EXPECT_EQ(read_resources(Json::parse(R"([{"name":"n"}])")).error().display(), "missing field `uri`");

  // A prompt argument's missing description reads as empty and a missing required stays nullopt. A
  // prompt without an arguments list leaves that optional empty. required must be a boolean.
  auto prompts = read_prompts(Json::parse(
      R"([{"name":"p","arguments":[{"name":"a"},{"name":"b","description":"","required":true}]},{"name":"q"}])"));
  ASSERT_TRUE(prompts) << prompts.error().display();
  EXPECT_EQ((*prompts)[0].arguments->at(0), (McpPromptArgument{"a", "", std::nullopt}));
  EXPECT_EQ((*prompts)[0].arguments->at(1), (McpPromptArgument{"b", "", true}));
  EXPECT_FALSE((*prompts)[1].arguments);
  EXPECT_EQ(read_prompts(Json::parse(R"([{"name":"p","arguments":[{"name":"a","required":"yes"}]}])")).error().display(),
            "invalid type: string \"yes\", expected a boolean");

  // Unknown keys are ignored. Content with only a blob reads with neither a mime type nor text.
  auto contents = read_resource_result(Json::parse(R"({"contents":[{"uri":"a://1","blob":"AA=="}],"other":1})"));
  ASSERT_TRUE(contents) << contents.error().display();
  EXPECT_EQ(contents->contents[0], (ResourceContents{"a://1", std::nullopt, std::nullopt}));
  // contents must be present and must be an array.
  EXPECT_EQ(read_resource_result(Json::parse(R"({"contents":null})")).error().display(),
            "invalid type: null, expected a sequence");
  EXPECT_EQ(read_resource_result(Json::object()).error().display(), "missing field `contents`");
}

TEST(McpRecordReaders, CapabilitiesReadAsObjectOrShortArray) {
  // An empty object gives three null capabilities, and writing it back emits each of them as null.
  EXPECT_EQ(*read_capabilities(Json::object()), (ServerCapabilities{nullptr, nullptr, nullptr}));
  EXPECT_EQ(to_json(*read_capabilities(Json::object())).dump(), R"({"prompts":null,"resources":null,"tools":null})");
  // Unknown keys are dropped, and a capability's own object is kept as it was given.
  EXPECT_EQ(*read_capabilities(Json::parse(R"({"tools":{"listChanged":true},"x":1})")),
            (ServerCapabilities{Json{{"listChanged", true}}, nullptr, nullptr}));
  // The array form fills the capabilities in order, so [true] sets only tools. Four elements are
  // more than there are fields, so that array fails.
  EXPECT_EQ(*read_capabilities(Json::parse("[true]")), (ServerCapabilities{true, nullptr, nullptr}));
  EXPECT_FALSE(read_capabilities(Json::parse("[1,2,3,4]")));
  EXPECT_EQ(read_capabilities(Json("x")).error().display(),
            "invalid type: string \"x\", expected struct ServerCapabilities");
}

TEST(McpRecordWriters, WriteRequestsNotificationsAndRecords) {
  // A request without params leaves the params key out. A notification has no id.
  EXPECT_EQ(write_request({"2.0", 1, "tools/list", std::nullopt}), R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(write_request({"2.0", 2, "tools/call", Json{{"name", "x"}}}),
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})");
  EXPECT_EQ(write_notification({"2.0", "notifications/initialized", std::nullopt}),
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  // Record keys come out sorted. A missing mime type is left out of McpResource but written as
  // null in ResourceContents. A missing required flag on a prompt argument is left out.
  EXPECT_EQ(to_json(McpResource{"u", "n", "", std::nullopt}).dump(), R"({"description":"","name":"n","uri":"u"})");
  EXPECT_EQ(to_json(ResourceContents{"u", std::nullopt, "t"}).dump(), R"({"mime_type":null,"text":"t","uri":"u"})");
  EXPECT_EQ(to_json(McpPrompt{"p", "d", std::vector<McpPromptArgument>{{"a", "", std::nullopt}}}).dump(),
            R"({"arguments":[{"description":"","name":"a"}],"description":"d","name":"p"})");
}

}  // namespace
}  // namespace velm::agent::mcp
