/*
 * Maps conversation content to and from JSON. Parts go through the generic record codec.
 * BinarySource is read and written by hand as a one-key object naming its kind, and Content by
 * hand as either a JSON string or an array of parts. Content::from handles raw strings, trying the
 * structured forms before falling back to text.
 */
#include "react/content.hpp"

namespace velm::react {

Json ContentPart::serialize() const { return record::to_json(*this); }

record::ReadResult<ContentPart> ContentPart::deserialize(const Json& value) {
  // The JSON value is turned back into text and parsed by the same reader used for strings.
  return record::read_text<ContentPart>(record::detail::to_text(value));
}

Content Content::from(std::string text) {
  // A list is tried first, then a single part, then plain text. Both "hello" and "42" match
  // neither JSON form and stay as text.
  if (auto parts = record::read_text<std::vector<ContentPart>>(text)) return Content{std::move(*parts)};
  if (auto part = record::read_text<ContentPart>(text)) return Content{std::vector<ContentPart>{std::move(*part)}};
  return Content{std::move(text)};
}

}  // namespace velm::react

namespace velm::record {

using json_text::Token;

void Codec<react::BinarySource>::read(Reader& r, react::BinarySource& out) {
  static constexpr std::string_view kNames[] = {"url", "base64"};
  static constexpr std::string_view kExpecting = "enum BinarySource";
  const Token token = r.peek();
  if (token == Token::String) {
    // A bare variant name lacks the variant's text.
    const std::string_view name = r.read_string_view(r.scratch());
    // A string naming a known kind gets the unit-variant error; any other string is reported as an
    // unknown variant.
    if (name == kNames[0] || name == kNames[1]) r.fail("invalid type: unit variant, expected newtype variant");
    r.unknown_variant(name, kNames, 2);
  }
  if (token != Token::Object) r.invalid_type(kExpecting);
  std::string_view key;
  r.begin_object();
  // Exactly one member is expected, with the key naming the kind and the value holding the text:
  // {"url":"x"} gives Kind::Url with text "x", while {} fails with length 0.
  if (!r.next_member(true, key, r.scratch())) r.invalid_length(0, "map with a single key");
  if (key == kNames[0])
    out.kind = react::BinarySource::Kind::Url;
  else if (key == kNames[1])
    out.kind = react::BinarySource::Kind::Base64;
  else
    r.unknown_variant(key, kNames, 2);
  Codec<std::string>::read(r, out.text);
  // A second member, as in {"url":"a","b":1}, is refused with length 2.
  if (r.next_member(false, key, r.scratch())) r.fail("invalid length 2, expected map with a single key");
}

void Codec<react::BinarySource>::write(JsonWriter& w, const react::BinarySource& v) {
  w.begin_object();
  w.key(v.kind == react::BinarySource::Kind::Url ? "url" : "base64");
  w.string(v.text);
  w.end_object();
}

void Codec<react::Content>::read(Reader& r, react::Content& out) {
  if (r.peek() == Token::String) {
    Codec<std::string>::read(r, out.value.emplace<std::string>());
    return;
  }
  // The whole value is read first, so its syntax errors keep their own wording.
  const std::size_t start = r.offset();
  // Skipping marks the value's exact span so it can be reread as a list of parts. A lone part
  // object then fails with the fixed message, unlike in Content::from.
  r.skip_value();
  const std::string_view text = r.text().substr(start, r.offset() - start);
  auto parts = detail::read_whole<std::vector<react::ContentPart>>(text, true, false);
  if (!parts) r.fail("data did not match any variant of untagged enum Content");
  out.value = std::move(*parts);
}

void Codec<react::Content>::write(JsonWriter& w, const react::Content& v) {
  if (const auto* text = std::get_if<std::string>(&v.value))
    w.string(*text);
  else
    Codec<std::vector<react::ContentPart>>::write(w, std::get<std::vector<react::ContentPart>>(v.value));
}

}  // namespace velm::record
