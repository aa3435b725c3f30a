// Reads a recorded LLM reply or stream with our readers and prints what they read as JSON, so
// that an independent reader can be compared against it.
//   llm_fixture_dump chat-reply|chat-stream|responses-reply|responses-stream FILE
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/json_writer.hpp"
#include "common/record.hpp"
#include "react/llm/wire/chat/chat_completion.hpp"
#include "react/llm/wire/chat/openai_extractor.hpp"
#include "react/llm/wire/responses/event_extractor.hpp"
#include "react/llm/wire/responses/response.hpp"

namespace {

using namespace velm;
using namespace velm::react::llm;

// Reads the whole text as one record of type T. On success it prints the record's written form and
// returns 0; otherwise it prints the read error to stderr and returns 1.
template <class T>
int dump_reply(const std::string& text) {
  auto reply = record::read_text<T>(text);
  if (!reply) {
    std::cerr << reply.error().display() << "\n";
    return 1;
  }
  std::cout << record::write_text(*reply) << "\n";
  return 0;
}

// Feeds the whole stream as one piece; the split tests cover other cuts.
template <class Extractor, class WriteItem>
int dump_stream(const std::string& text, WriteItem write_item) {
  Extractor extractor;
  auto items = extractor.push(text);
  if (!items) {
    std::cerr << items.error().display() << "\n";
    return 1;
  }
  // The items go out as one JSON array on one line, each written by write_item in the order the
  // extractor gave them. A failed push prints only the error.
  std::string out;
  JsonWriter w(out);
  w.begin_array();
  for (const auto& item : *items) write_item(w, item);
  w.end_array();
  std::cout << out << "\n";
  return 0;
}

// A chat stream item holds either a chunk or an LlmError. Errors are written as their display
// string, so they keep their place in the array.
void write_chat_item(JsonWriter& w, const chat::ChatStreamItem& item) {
  if (const auto* chunk = std::get_if<chat::ChatCompletionChunk>(&item))
    record::write(w, *chunk);
  else
    w.string(std::get<react::LlmError>(item).display());
}

void write_event(JsonWriter& w, const responses::ResponsesStreamEvent& event) { record::write(w, event); }

}  // namespace

// Exit codes: 2 for a wrong argument count, a file that cannot be opened or an unknown kind; 1
// when reading fails; 0 after printing.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: llm_fixture_dump chat-reply|chat-stream|responses-reply|responses-stream FILE\n";
    return 2;
  }
  // Binary mode keeps the bytes as recorded, so line endings reach the readers unchanged.
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[2] << "\n";
    return 2;
  }
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const std::string_view kind = argv[1];
  if (kind == "chat-reply") return dump_reply<chat::ChatCompletionResponse>(text);
  if (kind == "chat-stream") return dump_stream<chat::OpenAIExtractor>(text, write_chat_item);
  if (kind == "responses-reply") return dump_reply<responses::ResponsesResponse>(text);
  if (kind == "responses-stream") return dump_stream<responses::ResponsesEventExtractor>(text, write_event);
  std::cerr << "unknown kind " << kind << "\n";
  return 2;
}
