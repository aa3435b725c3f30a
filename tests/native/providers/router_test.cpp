/*
 * Tests how a model string picks an LLM client. LlmRouter::split_model splits off a "vendor/"
 * prefix, build_vendor turns an agent configuration into a named client, and LlmProvider (directly
 * or through ArcLlmClient) hands complete and stream_complete to the client registered under the
 * prefix, passing the model without that prefix. EchoClient fails every call with text naming
 * itself and the model it received, so the error alone shows which client was chosen and what it
 * was given. The last test reads the body a real vendor client sent to the fixture's HTTP service.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "agent/build_vendor.hpp"
#include "react/llm/providers/router.hpp"
#include "react/llm/providers/vendors.hpp"
#include "vendor_fixture.hpp"

namespace velm::react::llm::providers::testing {
namespace {

// Answers every call with an error naming itself and the model it was given.
class EchoClient final : public LlmClient {
 public:
  explicit EchoClient(std::string name) : name_(std::move(name)) {}
  // Session and context are ignored; only the request's model reaches the reply, e.g. client "A"
  // given "gpt-4o" fails with "A got gpt-4o".
  asio::awaitable<Result<LlmResponse, LlmError>> complete(std::optional<std::string>, LlmRequest request,
                                                          const ReactSession&, const ReactContext&) override {
    co_return err(LlmError{LlmError::Other{name_ + " got " + request.model}});
  }
  asio::awaitable<Result<TokenStream, LlmError>> stream_complete(std::optional<std::string>, LlmRequest request,
                                                                const ReactSession&, const ReactContext&) override {
    co_return err(LlmError{LlmError::Other{name_ + " streams " + request.model}});
  }
  std::string provider_name() const override { return name_; }

 private:
  std::string name_;
};

// Sends a request holding only the model and runs it to its end. It gives "reply" on success,
// otherwise the error's display text; with EchoClient that is always the error, e.g. "LLM error: A
// got gpt-4o".
std::string completed_text(LlmClient& client, std::string model) {
  TestSession session;
  TestContext context;
  LlmRequest request;
  request.model = std::move(model);
  auto reply = run_async(client.complete(std::nullopt, request, session, context));
  return reply ? "reply" : reply.error().display();
}

// Same as completed_text for the streaming call, giving "stream" on success.
std::string streamed_text(LlmClient& client, std::string model) {
  TestSession session;
  TestContext context;
  LlmRequest request;
  request.model = std::move(model);
  auto reply = run_async(client.stream_complete(std::nullopt, request, session, context));
  return reply ? "stream" : reply.error().display();
}

// A prefix is split off at the first slash only when text sits on both sides of it:
// "openrouter/meta/llama" keeps "meta/llama" as the model, while "nvidia/" and "/x" stay whole
// with no vendor.
TEST(LlmRouter, SplitModel) {
  using Split = std::pair<std::optional<std::string_view>, std::string_view>;
  const struct {
    const char* model;
    Split expected;
  } kCases[] = {
      {"gpt-4o", {std::nullopt, "gpt-4o"}},
      {"deepseek/deepseek-chat", {"deepseek", "deepseek-chat"}},
      {"openrouter/meta/llama", {"openrouter", "meta/llama"}},
      {"nvidia/", {std::nullopt, "nvidia/"}},
      {"/x", {std::nullopt, "/x"}},
      {"", {std::nullopt, ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(LlmRouter::split_model(c.model), c.expected);
  }
}

// Unlike split_model, build_vendor takes the text before the first slash even when it is empty or
// followed by nothing. Names it does not recognise ("Nvidia" by case, "mistral", "") still name
// the choice but get an "openai" client. Base URL and key pass through unchanged.
TEST(LlmRouter, BuildVendorByPrefix) {
  const struct {
    const char* model;
    const char* name;
    const char* provider;
    const char* vendor_model;
  } kCases[] = {
      {"gpt-4o", "openai", "openai", "gpt-4o"},
      {"deepseek/deepseek-chat", "deepseek", "deepseek", "deepseek-chat"},
      {"openrouter/meta/llama", "openrouter", "openrouter", "meta/llama"},
      {"nvidia/", "nvidia", "nvidia", ""},
      {"Nvidia/x", "Nvidia", "openai", "x"},
      {"mistral/large", "mistral", "openai", "large"},
      {"/x", "", "openai", "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    auto choice = velm::agent::build_vendor(vendor_config(c.model, "http://127.0.0.1:1/v1", kApiKey));
    EXPECT_EQ(choice.name, c.name);
    EXPECT_EQ(choice.client->provider_name(), c.provider);
    // A reference dynamic_cast throws std::bad_cast if the client is no ChatVendor, which fails
    // the test.
    const auto& vendor = dynamic_cast<const ChatVendor&>(*choice.client);
    EXPECT_EQ(vendor.endpoint().model, c.vendor_model);
    EXPECT_EQ(*vendor.endpoint().base_url, "http://127.0.0.1:1/v1");
    EXPECT_EQ(*vendor.endpoint().api_key, kApiKey);
  }
}

// One client under "openai" serves both bare models and "openai/" ones, and the prefix is
// stripped. "nvidia/" and "" reach it whole because they do not split. An unregistered prefix
// fails with the full model string.
TEST(LlmRouter, RoutesByPrefixAndStripsIt) {
  auto provider = std::make_shared<LlmProvider>();
  provider->register_vendor("openai", std::make_shared<EchoClient>("A"));
  ArcLlmClient engine_client(provider);
  const struct {
    const char* model;
    const char* completed;
    const char* streamed;
  } kCases[] = {
      {"gpt-4o", "LLM error: A got gpt-4o", "LLM error: A streams gpt-4o"},
      {"openai/gpt-4o", "LLM error: A got gpt-4o", "LLM error: A streams gpt-4o"},
      {"nvidia/", "LLM error: A got nvidia/", "LLM error: A streams nvidia/"},
      {"", "LLM error: A got ", "LLM error: A streams "},
      {"other/m", "LLM error: Unknown vendor: other/m", "LLM error: Unknown vendor: other/m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.model);
    EXPECT_EQ(completed_text(engine_client, c.model), c.completed);
    EXPECT_EQ(streamed_text(engine_client, c.model), c.streamed);
  }
  EXPECT_EQ(engine_client.provider_name(), "llm-router");
}

// With nothing registered, even a model without a prefix finds no client.
TEST(LlmRouter, AnEmptyRouterKnowsNoVendor) {
  LlmRouter router;
  EXPECT_EQ(completed_text(router, "m"), "LLM error: Unknown vendor: m");
  EXPECT_EQ(streamed_text(router, "m"), "LLM error: Unknown vendor: m");
}

// The later registration under the same name wins, and "openai/m" reaches B as "m".
TEST(LlmRouter, ASecondRegistrationReplacesTheFirst) {
  LlmProvider provider;
  provider.register_vendor("openai", std::make_shared<EchoClient>("A"));
  provider.register_vendor("openai", std::make_shared<EchoClient>("B"));
  EXPECT_EQ(completed_text(provider, "openai/m"), "LLM error: B got m");
}

// Runs once for chat and once for the responses API. The service answers 500, so the call fails,
// but its body is still recorded. The empty request model is replaced by "deepseek-chat", the
// model build_vendor took from the configuration.
TEST_F(VendorTest, AnEmptyModelBecomesTheVendorsOwn) {
  for (bool api_mode : {false, true}) {
    SCOPED_TRACE(api_mode ? "responses" : "chat");
    // Clearing the recorded requests each round makes sent_body(0) this round's request.
    standin().reset();
    standin().script(Json::array({{{"status", 500}}}));
    auto choice = velm::agent::build_vendor(vendor_config("deepseek/deepseek-chat", base(false), kApiKey));
    LlmProvider provider;
    provider.register_vendor(choice.name, choice.client);
    ASSERT_FALSE(run_async(provider.complete(std::nullopt, request("", api_mode), session_, context_)));
    EXPECT_EQ(sent_body()["model"], "deepseek-chat");
  }
}

}  // namespace
}  // namespace velm::react::llm::providers::testing
