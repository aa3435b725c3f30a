/*
 * Builds the two texts of each error type by visiting its variant: display gives a readable
 * sentence, and debug gives the alternative's name with its payload. error_text::quoted escapes a
 * string payload inside the parentheses, while nested wraps an already built debug text as it is.
 * An LLM timeout inside the resilience layer therefore reads Resilience(Inner(Timeout)).
 */
#include "react/error.hpp"

#include "common/debug_text.hpp"

namespace velm::react {

namespace error_text {

std::string quoted(std::string_view name, std::string_view payload) {
  std::string out(name);
  out.push_back('(');
  append_debug_quoted(out, payload);
  out.push_back(')');
  return out;
}

std::string nested(std::string_view name, const std::string& inner_debug) {
  // The inner text is not quoted again, because it is already a debug text with its own quoting.
  return std::string(name) + "(" + inner_debug + ")";
}

}  // namespace error_text

namespace {

// Merges the lambdas into one visitor, so std::visit picks the overload that matches the held
// alternative.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string ToolError::display() const {
  // Every alternative needs a lambda, so adding one to the variant without a matching lambda fails
  // to compile.
  return std::visit(Overloaded{
                        [](const NotFound& e) { return "Tool not found: " + e.name; },
                        [](const Failed& e) { return "Tool execution failed: " + e.message; },
                        [](const InvalidInput& e) { return "Invalid input: " + e.message; },
                    },
                    value);
}

std::string ToolError::debug() const {
  return std::visit(Overloaded{
                        [](const NotFound& e) { return error_text::quoted("NotFound", e.name); },
                        [](const Failed& e) { return error_text::quoted("Failed", e.message); },
                        [](const InvalidInput& e) { return error_text::quoted("InvalidInput", e.message); },
                    },
                    value);
}

std::string LlmError::display() const {
  return std::visit(Overloaded{
                        [](const Http& e) { return "HTTP error: " + e.message; },
                        [](const Parse& e) { return "Parse error: " + e.message; },
                        [](const Timeout&) { return std::string("Request timed out"); },
                        [](const ApiKeyMissing&) { return std::string("API key is missing"); },
                        [](const RateLimited&) { return std::string("Rate limited"); },
                        [](const Other& e) { return "LLM error: " + e.message; },
                    },
                    value);
}

std::string LlmError::debug() const {
  return std::visit(Overloaded{
                        [](const Http& e) { return error_text::quoted("Http", e.message); },
                        [](const Parse& e) { return error_text::quoted("Parse", e.message); },
                        [](const Timeout&) { return std::string("Timeout"); },
                        [](const ApiKeyMissing&) { return std::string("ApiKeyMissing"); },
                        [](const RateLimited&) { return std::string("RateLimited"); },
                        [](const Other& e) { return error_text::quoted("Other", e.message); },
                    },
                    value);
}

std::string ReactError::display() const {
  return std::visit(Overloaded{
                        [](const Llm& e) { return "LLM error: " + e.error.display(); },
                        [](const ToolError& e) { return "Tool error: " + e.message; },
                        [](const Malformed& e) { return "Malformed response: " + e.message; },
                        [](const Timeout& e) { return "Engine timeout: " + e.message; },
                        [](const Resilience& e) { return "Resilience error: " + e.error.display(); },
                        [](const HookAbort& e) { return "Hook abort: " + e.message; },
                    },
                    value);
}

std::string ReactError::debug() const {
  return std::visit(Overloaded{
                        [](const Llm& e) { return error_text::nested("Llm", e.error.debug()); },
                        [](const ToolError& e) { return error_text::quoted("ToolError", e.message); },
                        [](const Malformed& e) { return error_text::quoted("Malformed", e.message); },
                        [](const Timeout& e) { return error_text::quoted("Timeout", e.message); },
                        [](const Resilience& e) { return error_text::nested("Resilience", e.error.debug()); },
                        [](const HookAbort& e) { return error_text::quoted("HookAbort", e.message); },
                    },
                    value);
}

}  // namespace velm::react
