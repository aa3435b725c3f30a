// Conversation content: plain text or an ordered list of parts (text, or binary data given by
// URL or inline as base64), with its JSON form.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velm::react {

struct BinarySource {
  enum class Kind { Url, Base64 };
  Kind kind = Kind::Url;
  std::string text;  // the URL, or the data as base64 text
  friend bool operator==(const BinarySource&, const BinarySource&) = default;
};

struct Binary {
  std::string content_type;
  BinarySource source;
  std::optional<std::string> name;
  friend bool operator==(const Binary&, const Binary&) = default;
};

struct ContentPart {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Binary {
    react::Binary binary;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  std::variant<Text, Binary> value;

  // The part as a JSON object value; the Python classes hand it out as a dictionary.
  Json serialize() const;
  // Reads a part supplied as a JSON value; the tag must be a string here.
  static record::ReadResult<ContentPart> deserialize(const Json& value);
  friend bool operator==(const ContentPart&, const ContentPart&) = default;
};

struct Content {
  std::variant<std::string, std::vector<ContentPart>> value;

  // A string holding a JSON list of parts, or one part, becomes those parts; any other string
  // stays text, unchanged.
  static Content from(std::string text);
  friend bool operator==(const Content&, const Content&) = default;
};

}  // namespace velm::react

namespace velm::record {

template <>
struct Codec<react::BinarySource> {
  static void read(Reader& r, react::BinarySource& out);
  static void write(JsonWriter& w, const react::BinarySource& v);
};

template <>
struct RecordSpec<react::Binary> {
  static constexpr std::string_view name = "struct Binary";
  static constexpr std::array members{
      field<&react::Binary::content_type>("content_type"),
      field<&react::Binary::source>("source"),
      field<&react::Binary::name>("name", Presence::Optional, WriteNone::Omitted),
  };
};

template <>
struct RecordSpec<react::ContentPart::Text> {
  static constexpr std::string_view name = "struct variant ContentPart::Text";
  static constexpr std::array members{field<&react::ContentPart::Text::text>("text")};
};

template <>
struct RecordSpec<react::ContentPart::Binary> {
  static constexpr std::string_view name = "struct variant ContentPart::Binary";
  static constexpr std::array members{field<&react::ContentPart::Binary::binary>("binary")};
};

template <>
struct TaggedSpec<react::ContentPart> {
  static constexpr std::string_view name = "internally tagged enum ContentPart";
  static constexpr std::array<std::string_view, 2> tags{"text", "binary"};
};

// Untagged: a string, or an array of parts (read as buffered values, so number tags 0 and 1
// select the part kind). Anything else fails with one fixed text.
template <>
struct Codec<react::Content> {
  static void read(Reader& r, react::Content& out);
  static void write(JsonWriter& w, const react::Content& v);
};

}  // namespace velm::record
