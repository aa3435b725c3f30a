/*
 * Checks the two texts every engine error produces. display reads as a prefixed sentence, and
 * debug names the variant with any payload quoted and escaped. A wrapping error composes both
 * texts from the error it holds, so a Timeout inside Inner inside Resilience gives three nested
 * prefixes. Each case holds an already-computed display and debug string, compared against the
 * expected pair.
 */
#include "react/error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velm::react {
namespace {

TEST(EngineErrors, DisplayAndDebugTexts) {
  using Resilience = ResilienceError<LlmError>;
  struct Case {
    const char* name;
    std::string display;
    std::string debug;
    const char* want_display;
    const char* want_debug;
  };
  // The payload holds a quote, newline, tab, backslash and carriage return. display keeps them raw
  // and debug escapes each one.
  const ToolError quote{ToolError::Failed{"say \"hi\"\n\tthen \\ stop\r"}};
  // Some cases pair the display of one value with the debug of another, such as "nested inner" and
  // "malformed". An empty debug with an empty expectation marks a text that is not checked.
  const Case cases[] = {
      {"not found", ToolError{ToolError::NotFound{"search"}}.display(), ToolError{ToolError::NotFound{"search"}}.debug(),
       "Tool not found: search", "NotFound(\"search\")"},
      {"escapes in debug only", quote.display(), quote.debug(), "Tool execution failed: say \"hi\"\n\tthen \\ stop\r",
       R"(Failed("say \"hi\"\n\tthen \\ stop\r"))"},
      {"invalid input", ToolError{ToolError::InvalidInput{"missing path"}}.to_string(), "",
       "Invalid input: missing path", ""},
      {"api key", LlmError{LlmError::ApiKeyMissing{}}.display(), LlmError{LlmError::ApiKeyMissing{}}.debug(),
       "API key is missing", "ApiKeyMissing"},
      {"timeout", LlmError{LlmError::Timeout{}}.display(), LlmError{LlmError::Timeout{}}.debug(), "Request timed out",
       "Timeout"},
      {"rate limited", LlmError{LlmError::RateLimited{}}.display(), LlmError{LlmError::RateLimited{}}.debug(),
       "Rate limited", "RateLimited"},
      {"http", LlmError{LlmError::Http{"HTTP 429 Too Many Requests: slow"}}.display(),
       LlmError{LlmError::Http{"HTTP 429 Too Many Requests: slow"}}.debug(), "HTTP error: HTTP 429 Too Many Requests: slow",
       "Http(\"HTTP 429 Too Many Requests: slow\")"},
      {"other", LlmError{LlmError::Other{"x"}}.display(), LlmError{LlmError::Other{"x"}}.debug(), "LLM error: x",
       "Other(\"x\")"},
      {"circuit open", ReactError{ReactError::Resilience{Resilience{Resilience::CircuitOpen{}}}}.display(),
       ReactError{ReactError::Resilience{Resilience{Resilience::CircuitOpen{}}}}.debug(),
       "Resilience error: Circuit breaker is open", "Resilience(CircuitOpen)"},
      {"nested inner", ReactError{ReactError::Resilience{Resilience{Resilience::Inner{LlmError{LlmError::Timeout{}}}}}}.display(),
       ReactError{ReactError::Resilience{Resilience{Resilience::Inner{LlmError{LlmError::RateLimited{}}}}}}.debug(),
       "Resilience error: Inner error: Request timed out", "Resilience(Inner(RateLimited))"},
      {"rate limit exceeded", Resilience{Resilience::RateLimited{}}.display(), Resilience{Resilience::RateLimited{}}.debug(),
       "Rate limit exceeded", "RateLimited"},
      {"llm parse", ReactError{ReactError::Llm{LlmError{LlmError::Parse{"bad"}}}}.display(),
       ReactError{ReactError::Llm{LlmError{LlmError::Parse{"bad"}}}}.debug(), "LLM error: Parse error: bad",
       "Llm(Parse(\"bad\"))"},
      {"hook abort", ReactError{ReactError::HookAbort{"no \"way\""}}.display(),
       ReactError{ReactError::HookAbort{"no \"way\""}}.debug(), "Hook abort: no \"way\"", R"(HookAbort("no \"way\""))"},
      {"engine timeout", ReactError{ReactError::Timeout{"LLM prediction timed out"}}.display(),
       ReactError{ReactError::Timeout{"LLM prediction timed out"}}.debug(), "Engine timeout: LLM prediction timed out",
       "Timeout(\"LLM prediction timed out\")"},
      {"malformed", ReactError{ReactError::Malformed{"m"}}.display(), ReactError{ReactError::ToolError{"t\0"}}.debug(),
       "Malformed response: m", "ToolError(\"t\")"},
      {"builder", BuilderError{}.display(), "", "LLM is required", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.display, c.want_display);
    EXPECT_EQ(c.debug, c.want_debug);
  }
}

TEST(EngineErrors, DebugEscapesNulControlAndCombiningCharacters) {
  // The length constructor keeps the embedded NUL that a plain literal would cut off. The six
  // bytes are a, NUL, b, ESC, and the two-byte UTF-8 encoding of the combining acute accent
  // U+0301.
  const ToolError e{ToolError::Failed{std::string("a\0b\x1b\xCC\x81", 6)}};
  // NUL is written as \0, while ESC and the combining mark are written in braced hex form.
  EXPECT_EQ(e.debug(), R"(Failed("a\0b\u{1b}\u{301}"))");
}

}  // namespace
}  // namespace velm::react
