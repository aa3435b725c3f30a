/*
 * Tests how Content and ContentPart are read from and written to text. Content::from gives parts
 * only when the whole text, with surrounding whitespace, is a JSON array of parts or a single part
 * object. Any other text stays plain text unchanged, including a valid part followed by more
 * characters. A part is read either as an object tagged by "type" or as an array of the tag
 * followed by its fields, and it is always written back as an object. Message content read through
 * read_messages also takes a numeric text tag, which the stand-alone part reader refuses.
 */
#include "react/content.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "react/llm_message.hpp"

namespace velm::react {
namespace {

// Short builders for the expected values in the tables below.
Content text(std::string s) { return Content{std::move(s)}; }
Content parts(std::vector<ContentPart> p) { return Content{std::move(p)}; }
ContentPart text_part(std::string s) { return ContentPart{ContentPart::Text{std::move(s)}}; }

// The cases show that whitespace around an array or object is allowed. "[0, 1]" and an unknown
// "image" tag leave the text unchanged. Extra keys in a part object are ignored, and a null binary
// name becomes an absent one ({}).
TEST(ContentFrom, ReadsPartsOutOfTextAndKeepsAnyOtherTextUnchanged) {
  struct Case {
    const char* name;
    std::string in;
    Content out;
  };
  const Case cases[] = {
      {"empty", "", text("")},
      {"sentence", "What is 2+2?", text("What is 2+2?")},
      {"empty array", "  []\n", parts({})},
      {"array of one part", " \n[{\"type\":\"text\",\"text\":\"hi\"}]\r\n", parts({text_part("hi")})},
      {"part followed by more", "{\"type\":\"text\",\"text\":\"hi\"}x", text("{\"type\":\"text\",\"text\":\"hi\"}x")},
      {"one part in array form", "[\"text\", \"s\"]", parts({text_part("s")})},
      {"numbers are no parts", "[0, 1]", text("[0, 1]")},
      {"unknown part tag", "{\"type\":\"image\",\"text\":\"x\"}", text("{\"type\":\"image\",\"text\":\"x\"}")},
      {"one part object", "{\"text\":\"t\",\"type\":\"text\",\"extra\":[1]}", parts({text_part("t")})},
      {"binary part",
       R"([{"type":"binary","binary":{"content_type":"image/png","source":{"url":"https://x/y.png"},"name":null}}])",
       parts({ContentPart{ContentPart::Binary{Binary{"image/png", {BinarySource::Kind::Url, "https://x/y.png"}, {}}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Content::from(c.in), c.out);
  }
}

// Each text must fail to read as a part. The binary source must hold exactly one of "url" or
// "base64": both, neither, a plain string or another key all fail. The array form of a binary
// needs content type, source and name.
TEST(ContentPartReader, RefusesMalformedParts) {
  const char* bad[] = {
      R"({"text":"t"})",                                                      // no tag
      R"({"type":"text","type":"text","text":"t"})",                         // tag twice
      R"({"type":0,"text":"t"})",                                            // number tag outside message content
      R"({"type":"text"})",                                                  // no text
      R"(["text"])",                                                         // nothing after the tag
      R"(["text","a","b"])",                                                 // too much after the tag
      R"([])",                                                               // no tag at all
      R"({"type":"binary","binary":{"source":{"url":"u"}}})",               // no content type
      R"({"type":"binary","binary":{"content_type":"a","source":{"url":"u","base64":"b"}}})",
      R"({"type":"binary","binary":{"content_type":"a","source":{}}})",
      R"({"type":"binary","binary":{"content_type":"a","source":"url"}})",
      R"({"type":"binary","binary":{"content_type":"a","source":{"file":"f"}}})",
      R"({"type":"binary","binary":["a",{"url":"u"}]})",                    // array form needs three
      R"("text")",
  };
  // The numeric tag is refused by deserialize too, whereas ContentReader below shows the same part
  // accepted inside message content.
  EXPECT_FALSE(ContentPart::deserialize(Json::parse(R"({"type":0,"text":"t"})")));
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(record::read_text<ContentPart>(text));
  }
}

// Array input is written in object form with fields in a fixed order. A null name is left out but
// an empty name is kept, and unknown keys such as "cache" are dropped. write_text and serialize
// must agree.
TEST(ContentPartWriter, NestsBinaryFieldsAndLeavesAbsentNamesOut) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"null name", R"({"type":"binary","binary":["image/png",{"base64":"AAA="},null]})",
       R"({"type":"binary","binary":{"content_type":"image/png","source":{"base64":"AAA="}}})"},
      {"empty name kept", R"({"binary":{"name":"","source":{"url":"u"},"content_type":"a"},"type":"binary"})",
       R"({"type":"binary","binary":{"content_type":"a","source":{"url":"u"},"name":""}})"},
      {"extra keys dropped", R"({"type":"text","text":"t","cache":true})", R"({"type":"text","text":"t"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto part = ContentPart::deserialize(Json::parse(c.in));
    ASSERT_TRUE(part) << part.error().display();
    EXPECT_EQ(record::write_text(*part), c.out);
    EXPECT_EQ(part->serialize(), Json::parse(c.out));
  }
}

TEST(ContentReader, ReadsMessageContentWithItsOwnFailureText) {
  // Wraps the given JSON as the content of a single User message and reads it as a message list.
  auto user = [](const std::string& content) { return read_messages("[{\"User\":{\"content\":" + content + "}}]"); };
  // Tags 0 and "text" may be mixed in one content array.
  auto ok = user(R"([{"type":0,"text":"by number"},{"type":"text","text":"b"}])");
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(std::get<LlmMessage::User>((*ok)[0].value).content,
            parts({text_part("by number"), text_part("b")}));
  // A JSON string stays text even when its characters spell a parts array; it is not read a second
  // time.
  auto as_string = user(R"("[{\"type\":\"text\",\"text\":\"x\"}]")");
  ASSERT_TRUE(as_string);
  EXPECT_EQ(std::get<LlmMessage::User>((*as_string)[0].value).content, text("[{\"type\":\"text\",\"text\":\"x\"}]"));
  // One bad part spoils the whole array. null, a number, a lone part object (which Content::from
  // would accept) and tag 2 all fail with the same fixed message.
  for (const char* bad : {R"([{"type":"text","text":"a"},{"type":"text"}])", "null", "5", R"({"type":"text","text":"a"})",
                          R"([{"type":2,"text":"a"}])"}) {
    SCOPED_TRACE(bad);
    auto failed = user(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "data did not match any variant of untagged enum Content");
  }
  // A JSON syntax error fails before the content is matched, so it carries the parser's own
  // message instead.
  auto syntax = user("[{\"type\":}]");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().message, "data did not match any variant of untagged enum Content");
}

}  // namespace
}  // namespace velm::react
