// Content parts of Responses message items; the request side writes the same record.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace velm::react::llm::responses {

// An audio payload made of two required strings, data and format, with no check on their content.
struct ResponsesInputAudio {
  std::string data;
  std::string format;
  friend bool operator==(const ResponsesInputAudio&, const ResponsesInputAudio&) = default;
};

// One content part, held as a variant with one alternative per kind. The alternative that is held
// tells the kind, so no tag member is stored.
struct ResponsesContentPart {
  struct InputText {
    std::string text;
    friend bool operator==(const InputText&, const InputText&) = default;
  };
  struct OutputText {
    std::string text;
    // Annotations are kept as untyped JSON values. Defaulted in the spec lets a part without them
    // read with an empty list.
    std::vector<Json> annotations;
    friend bool operator==(const OutputText&, const OutputText&) = default;
  };
  struct InputImage {
    std::string image_url;
    friend bool operator==(const InputImage&, const InputImage&) = default;
  };
  struct InputAudio {
    // The audio sits one level down, under an "input_audio" key, unlike the flat members of the
    // other parts.
    ResponsesInputAudio input_audio;
    friend bool operator==(const InputAudio&, const InputAudio&) = default;
  };
  // Unlike InputImage, its image_url is Defaulted, so an output image part without a URL still
  // reads with an empty string.
  struct OutputImage {
    std::string image_url;
    friend bool operator==(const OutputImage&, const OutputImage&) = default;
  };
  struct OutputAudio {
    std::string transcript;
    friend bool operator==(const OutputAudio&, const OutputAudio&) = default;
  };
  struct Refusal {
    std::string refusal;
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };
  // Other has no members, so nothing of such a part's content is kept.
  struct Other {
    friend bool operator==(const Other&, const Other&) = default;
  };
  // The seven tags of TaggedSpec are listed in the same order as the first seven alternatives
  // here, with Other last and matched by other_tag.
  std::variant<InputText, OutputText, InputImage, InputAudio, OutputImage, OutputAudio, Refusal, Other> value;
  friend bool operator==(const ResponsesContentPart&, const ResponsesContentPart&) = default;
};

}  // namespace velm::react::llm::responses

namespace velm::record {

template <>
struct RecordSpec<react::llm::responses::ResponsesInputAudio> {
  using R = react::llm::responses::ResponsesInputAudio;
  static constexpr std::string_view name = "struct ResponsesInputAudio";
  static constexpr std::array members{field<&R::data>("data"), field<&R::format>("format")};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::InputText> {
  using R = react::llm::responses::ResponsesContentPart::InputText;
  // The labels read "struct variant", since these records are the alternatives of the tagged
  // content part.
  static constexpr std::string_view name = "struct variant ResponsesContentPart::InputText";
  static constexpr std::array members{field<&R::text>("text")};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::OutputText> {
  using R = react::llm::responses::ResponsesContentPart::OutputText;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::OutputText";
  static constexpr std::array members{field<&R::text>("text"),
                                      field<&R::annotations>("annotations", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::InputImage> {
  using R = react::llm::responses::ResponsesContentPart::InputImage;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::InputImage";
  static constexpr std::array members{field<&R::image_url>("image_url")};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::InputAudio> {
  using R = react::llm::responses::ResponsesContentPart::InputAudio;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::InputAudio";
  static constexpr std::array members{field<&R::input_audio>("input_audio")};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::OutputImage> {
  using R = react::llm::responses::ResponsesContentPart::OutputImage;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::OutputImage";
  static constexpr std::array members{field<&R::image_url>("image_url", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::OutputAudio> {
  using R = react::llm::responses::ResponsesContentPart::OutputAudio;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::OutputAudio";
  // Transcript and refusal are Defaulted, so such parts read even when their text is missing,
  // leaving it empty.
  static constexpr std::array members{field<&R::transcript>("transcript", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::Refusal> {
  using R = react::llm::responses::ResponsesContentPart::Refusal;
  static constexpr std::string_view name = "struct variant ResponsesContentPart::Refusal";
  static constexpr std::array members{field<&R::refusal>("refusal", Presence::Defaulted)};
};

template <>
struct RecordSpec<react::llm::responses::ResponsesContentPart::Other> {
  static constexpr std::string_view name = "struct variant ResponsesContentPart::Other";
  // An empty member list: a part read as Other takes no keys of its own.
  static constexpr std::array<Member<react::llm::responses::ResponsesContentPart::Other>, 0> members{};
};

template <>
struct TaggedSpec<react::llm::responses::ResponsesContentPart> {
  static constexpr std::string_view name = "internally tagged enum ResponsesContentPart";
  static constexpr std::array<std::string_view, 7> tags{"input_text",   "output_text",  "input_image", "input_audio",
                                                        "output_image", "output_audio", "refusal"};
  // The tag for the Other alternative, which is the variant's last alternative and has no entry in
  // tags.
  static constexpr std::string_view other_tag = "other";
};

}  // namespace velm::record
