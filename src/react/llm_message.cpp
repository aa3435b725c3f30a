/*
 * Reads and writes LlmMessage as a one-key JSON object whose key is the alternative's name from
 * kNames and whose value goes through read_record or the alternative's Codec.
 */
#include "react/llm_message.hpp"

#include <utility>

namespace velm::react {

record::ReadResult<std::vector<LlmMessage>> read_messages(std::string_view json_text) {
  return record::read_text<std::vector<LlmMessage>>(json_text);
}

void write_message(JsonWriter& w, const LlmMessage& message) { record::write(w, message); }

}  // namespace velm::react

namespace velm::record {
namespace {

using Message = react::LlmMessage;
using Alternatives = decltype(Message::value);

// Names in variant order: index i names alternative i, and the static_assert below checks only the
// count, not the order.
constexpr std::string_view kNames[] = {"System", "User", "Assistant", "AssistantToolCall", "ToolResult"};
static_assert(std::size(kNames) == std::variant_size_v<Alternatives>);

template <std::size_t I>
void read_alternative(Reader& r, Message& out) {
  read_record(r, out.value.emplace<I>());
}

// One function pointer per alternative, built at compile time, lets a runtime index choose which
// alternative to emplace; index must be below the count.
template <std::size_t... I>
void read_alternative_at(Reader& r, Message& out, std::size_t index, std::index_sequence<I...>) {
  using Fn = void (*)(Reader&, Message&);
  static constexpr Fn kReaders[] = {&read_alternative<I>...};
  kReaders[index](r, out);
}

// Returns the position of name in kNames, or the count of names when absent, e.g. "Tool" gives 5.
std::size_t find_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    if (kNames[i] == name) return i;
  return std::size(kNames);
}

}  // namespace

void Codec<Message>::read(Reader& r, Message& out) {
  const json_text::Token token = r.peek();
  if (token == json_text::Token::String) {
    const std::string_view name = r.read_string_view(r.scratch());
    // A bare string that is a known name, such as "System", is reported as a unit variant where a
    // struct variant is expected; other strings are reported as unknown variants.
    if (find_name(name) < std::size(kNames)) r.fail("invalid type: unit variant, expected struct variant");
    r.unknown_variant(name, kNames, std::size(kNames));
  }
  if (token != json_text::Token::Object) r.fail("expected value");
  std::string_view key;
  r.begin_object();
  if (!r.next_member(true, key, r.scratch())) r.fail("expected value");
  const std::size_t index = find_name(key);
  if (index == std::size(kNames)) r.unknown_variant(key, kNames, std::size(kNames));
  read_alternative_at(r, out, index, std::make_index_sequence<std::size(kNames)>{});
  // Exactly one member is allowed: {"User":{...},"System":{...}} fails here at the second key.
  if (r.next_member(false, key, r.scratch())) r.fail("expected value");
}

void Codec<Message>::write(JsonWriter& w, const Message& v) {
  w.begin_object();
  w.key(kNames[v.value.index()]);
  std::visit([&](const auto& alt) { Codec<std::decay_t<decltype(alt)>>::write(w, alt); }, v.value);
  w.end_object();
}

}  // namespace velm::record
