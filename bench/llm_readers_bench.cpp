// Times our wire-format readers on one file: a chat stream fed in network-sized pieces through
// the chunk extractor, or a whole non-streamed chat reply. Prints one JSON line; the Python
// driver (llm_readers_bench.py) sets it beside the openai package on the same bytes.
//   llm_readers_bench chat-stream|chat-reply FILE ROUNDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "react/llm/wire/chat/chat_completion.hpp"
#include "react/llm/wire/chat/openai_extractor.hpp"

namespace {

using namespace velm::react::llm::chat;

constexpr std::size_t kPiece = 8192;

std::size_t read_stream(std::string_view text) {
  OpenAIExtractor extractor;
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    auto items = extractor.push(text.substr(at, kPiece));
    if (!items) std::abort();
    chunks += items->size();
  }
  return chunks;
}

std::size_t read_reply(std::string_view text) {
  auto reply = velm::record::read_text<ChatCompletionResponse>(text);
  if (!reply) std::abort();
  return reply->choices.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: llm_readers_bench chat-stream|chat-reply FILE ROUNDS\n";
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  const std::string_view kind = argv[1];
  const int rounds = std::atoi(argv[3]);
  auto once = [&] { return kind == "chat-stream" ? read_stream(text) : read_reply(text); };
  std::size_t items = once();  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) items = once();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"bytes\":%zu,\"rounds\":%d,\"seconds\":%.6f,\"items\":%zu}\n", text.size(), rounds, seconds, items);
  return 0;
}
