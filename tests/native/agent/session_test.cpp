/*
 * Tests for session persistence and AgentSession bookkeeping. They cover the exact pretty-printed
 * JSON a session file is written as and round trips of every message and content variant through a
 * file. They also cover the error text each malformed input is refused with, that a failed save
 * leaves the old file and no temporary file behind, and that only regular files are read. Further
 * checks cover how taking and restoring messages keep the creation time and message count, and the
 * text render_for_compaction gives each message.
 */
#include "agent/agent_session.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/session_file.hpp"
#include "config/temp_dir.hpp"

namespace velm::agent {
namespace {

using react::Binary;
using react::BinarySource;
using react::Content;
using react::ContentPart;
using react::LlmMessage;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds a state with each message kind: plain and multi-part user content, URL and base64
// binaries with and without a name, and non-default context and metadata, so one round trip
// touches each variant.
SessionState every_variant() {
  SessionState state;
  state.messages = {
      {LlmMessage::System{"be brief"}},
      {LlmMessage::User{Content{"plain \"quoted\" text"}}},
      {LlmMessage::User{Content{std::vector<ContentPart>{
          {ContentPart::Text{"look"}},
          {ContentPart::Binary{Binary{"image/png", {BinarySource::Kind::Url, "http://x/a.png"}, "a.png"}}},
          {ContentPart::Binary{Binary{"audio/wav", {BinarySource::Kind::Base64, "AAAA"}, std::nullopt}}},
      }}}},
      {LlmMessage::AssistantToolCall{"c1", "search", Json{{"q", "x"}, {"n", 2}}}},
      {LlmMessage::ToolResult{"c1", "{\"hits\":[]}"}},
      {LlmMessage::Assistant{"done"}},
  };
  state.context = Json{{"user", "ann"}, {"tags", Json::array()}};
  // The fields are created_at, updated_at and message_count in that order, as the golden text
  // shows. The 6 matches the six messages.
  state.metadata = {100, 200, 6};
  return state;
}

TEST(SessionFile, WritesTheGoldenText) {
  SessionState state;
  state.messages = {{LlmMessage::User{Content{"hi"}}},
                    {LlmMessage::AssistantToolCall{"c1", "echo", Json{{"b", 1}, {"a", Json::object()}}}},
                    {LlmMessage::User{Content{std::vector<ContentPart>{{ContentPart::Text{"t"}}}}}}};
  state.metadata = {1, 2, 3};
  // The text uses a two-space indent and fields in declaration order, but the keys inside args are
  // sorted: the call was built with b before a and is written with a first.
  const std::string golden = R"({
  "messages": [
    {
      "User": {
        "content": "hi"
      }
    },
    {
      "AssistantToolCall": {
        "tool_call_id": "c1",
        "name": "echo",
        "args": {
          "a": {},
          "b": 1
        }
      }
    },
    {
      "User": {
        "content": [
          {
            "type": "text",
            "text": "t"
          }
        ]
      }
    }
  ],
  "context": null,
  "metadata": {
    "created_at": 1,
    "updated_at": 2,
    "message_count": 3
  }
})";
  EXPECT_EQ(session_file_text(state), golden);
  // An empty session still writes every field, with messages as [] and context as null.
  EXPECT_EQ(session_file_text(SessionState{{}, Json(), {5, 5, 0}}),
            "{\n  \"messages\": [],\n  \"context\": null,\n  \"metadata\": {\n    \"created_at\": 5,\n    \"updated_at\": 5,\n"
            "    \"message_count\": 0\n  }\n}");
}

TEST(SessionFile, EveryVariantRoundTripsThroughAFile) {
  config::testing::TempDir dir;
  const std::string path = (dir.path() / "s.json").string();
  const SessionState state = every_variant();
  ASSERT_TRUE(write_session_file(path, state));
  // The written file is readable and writable by its owner only, that is, mode 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto back = read_session_file(path);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, state);
  // Exactly one entry in the directory means the write left no temporary file beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(SessionFile, ReadingRefusesWhatIsNotASessionWithItsReason) {
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } kCases[] = {
      {"only white space", "  \n", "Session error: EOF while parsing a value at line 2 column 0"},
      {"trailing text", R"({"messages":[],"context":null,"metadata":[1,2,0]} x)",
       "Session error: trailing characters at line 1 column 51"},
      {"no context", R"({"messages":[],"metadata":[1,2,0]})", "Session error: missing field `context` at line 1 column 34"},
      {"twice messages", R"({"messages":[],"messages":[]})", "Session error: duplicate field `messages` at line 1 column 27"},
      {"short array", R"([[],null])", "Session error: invalid length 2, expected struct AgentSession with 3 elements at line 1 column 9"},
      {"short metadata", R"([[],null,[1]])",
       "Session error: invalid length 1, expected struct SessionMetadata with 3 elements at line 1 column 13"},
      {"unknown variant", R"({"messages":[{"Robot":{}}],"context":1,"metadata":[1,2,0]})",
       "Session error: unknown variant `Robot`, expected one of `System`, `User`, `Assistant`, `AssistantToolCall`, "
       "`ToolResult` at line 1 column 23"},
      {"user content a number", R"({"messages":[{"User":{"content":5}}],"context":1,"metadata":[1,2,0]})",
       "Session error: data did not match any variant of untagged enum Content at line 1 column 34"},
      {"not UTF-8", "{\"messages\":[\xff]}", "Session error: stream did not contain valid UTF-8"},
  };
  // Each case pins the full error text, including the line and column where parsing stopped. The
  // array cases show that the three-element array form is also parsed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto read = parse_session_file(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), c.error);
  }
  // Unknown keys are ignored, fields may come in any order, and metadata may be an object.
  // message_count is taken as stored rather than recounted from the empty messages.
  auto extra = parse_session_file(R"({"x":[{}],"metadata":{"message_count":9,"created_at":1,"updated_at":2},"context":{},"messages":[]})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->metadata.message_count, 9u) << "the stored count is kept";
}

TEST(SessionFile, AFailedSaveKeepsTheOldFile) {
  config::testing::TempDir dir;
  const std::string path = (dir.path() / "s.json").string();
  ASSERT_TRUE(write_session_file(path, SessionState{{}, Json(), {1, 1, 0}}));
  const std::string before = read_file(path);

  SessionState big = every_variant();
  // 64 KiB of context makes the file far larger than the 4096-byte limit set below.
  big.context = std::string(64 * 1024, 'x');
  // A file size limit makes the write fail part way, as a full disk would.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // SIGXFSZ is ignored just above because its default action ends the process. With the signal
  // ignored, a write past the limit fails with EFBIG, errno 27, instead.
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = write_session_file(path, big);
  // The limit and handler are restored before any assertion, so a failed check cannot leave later
  // tests under the 4 KiB cap.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "Session error: File too large (os error 27)");
  // The old content survives byte for byte after the failed save.
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "the temporary file is removed";

  auto missing = write_session_file((dir.path() / "no/such/dir/s.json").string(), big);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Session error: No such file or directory (os error 2)");
  // A path with an embedded NUL, built with an explicit length of 3, is refused with its own
  // message.
  EXPECT_EQ(write_session_file(std::string("a\0b", 3), big).error().display(),
            "Session error: file name contained an unexpected NUL byte");
  EXPECT_EQ(read_session_file((dir.path() / "absent.json").string()).error().display(),
            "Session error: No such file or directory (os error 2)");
}

TEST(SessionFile, OnlyARegularFileIsRead) {
  config::testing::TempDir dir;
  const auto zero = dir.path() / "zero.json";
  // A symlink to /dev/zero would yield endless bytes, and a FIFO with no writer blocks on open, so
  // both are expected to be refused as not regular.
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {zero, fifo}) {
    SCOPED_TRACE(path.filename().string());
    auto read = read_session_file(path.string());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().display(), "Session error: not a regular file");
  }
}

TEST(AgentSession, TakingAndRestoringKeepTheCreationTimeAndCountMessages) {
  AgentSession session;
  const auto created = session.metadata().created_at;
  session.push({LlmMessage::User{Content{"a"}}});
  session.set_context(Json{{"k", 1}});
  EXPECT_EQ(session.metadata().message_count, 1u);
  // Taking the messages empties the session and resets its count to 0, while the context is left
  // alone.
  auto taken = session.take_messages();
  EXPECT_TRUE(session.messages().empty());
  EXPECT_EQ(session.metadata().message_count, 0u);
  taken.push_back({LlmMessage::Assistant{"b"}});
  taken.push_back({LlmMessage::Assistant{"c"}});
  // Restoring three messages sets the count to 3, while created_at keeps the value from
  // construction.
  session.restore_messages(std::move(taken));
  EXPECT_EQ(session.metadata().message_count, 3u);
  EXPECT_EQ(session.metadata().created_at, created);
  EXPECT_EQ(session.context(), (Json{{"k", 1}}));
}

TEST(CompactionRenderer, OneTextPerMessage) {
  const SessionState state = every_variant();
  // Multi-part content yields only its text part and binaries are dropped. A tool call becomes
  // "Tool call" with its name and compact JSON with sorted keys.
  EXPECT_EQ(render_for_compaction(state.messages),
            (std::vector<std::string>{"be brief", "plain \"quoted\" text", "look", R"(Tool call search: {"n":2,"q":"x"})",
                                      "{\"hits\":[]}", "done"}));
  const std::vector<LlmMessage> parts = {
      {LlmMessage::User{Content{std::vector<ContentPart>{{ContentPart::Text{"a"}}, {ContentPart::Text{"b"}}}}}},
      {LlmMessage::User{Content{std::vector<ContentPart>{
          {ContentPart::Binary{Binary{"image/png", {BinarySource::Kind::Url, "u"}, std::nullopt}}}}}}}};
  // Text parts are joined by a space. A message with only a binary part renders as an empty string
  // rather than being skipped.
  EXPECT_EQ(render_for_compaction(parts), (std::vector<std::string>{"a b", ""}));
}

}  // namespace
}  // namespace velm::agent
