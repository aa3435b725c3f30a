// Runs that overlap, are cancelled or are dropped early keep the whole conversation.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "agent_rig.hpp"

namespace velm::agent {
namespace {

using namespace std::chrono_literals;
using react::LlmMessage;
using react::testing::answer;
using react::testing::Stream;
using react::testing::text_token;
using testing::AgentRig;
using testing::run_async;

// Polls done every millisecond until it is true or the limit passes. It returns false on timeout
// so the caller's ASSERT fails instead of hanging.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts user messages, used to check that each of the overlapping runs recorded its task exactly
// once.
std::size_t user_messages(const std::vector<LlmMessage>& messages) {
  return std::count_if(messages.begin(), messages.end(),
                       [](const LlmMessage& m) { return std::holds_alternative<LlmMessage::User>(m.value); });
}

// Three runs are started without waiting, and the first two replies are delayed by 5 ms each. The
// session sizes the LLM saw show the runs took turns: the second saw 4 messages (the first's three
// plus its own task) and the third saw 7, for 9 in all. Twenty rounds give an ordering race room
// to show.
TEST(AgentTurns, OverlappingRunsEachKeepTheirMessages) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    AgentRig rig({{answer("a"), 5ms}, {answer("b"), 5ms}, {answer("c")}});
    http::testing::Started<Result<std::string, AgentError>> first(rig.agent.react(react::Content{"one"}));
    http::testing::Started<Result<std::string, AgentError>> second(rig.agent.react(react::Content{"two"}));
    http::testing::Started<Result<std::string, AgentError>> third(rig.agent.react(react::Content{"three"}));
    ASSERT_TRUE(first.get());
    ASSERT_TRUE(second.get());
    ASSERT_TRUE(third.get());
    const auto messages = rig.messages();
    EXPECT_EQ(messages.size(), 9u);
    EXPECT_EQ(user_messages(messages), 3u);
    const auto seen = rig.script->calls();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].session.size(), 4u) << "the second run saw the first one's messages";
    EXPECT_EQ(seen[2].session.size(), 7u);
  }
}

TEST(AgentTurns, ACancelledRunPutsTheConversationBack) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    AgentRig rig({{answer("slow"), 30s}, {answer("next")}});
    rig.agent.with_session([](AgentSession& s) { s.push({LlmMessage::System{"earlier"}}); });
    http::testing::Canceller canceller;
    http::testing::Started<Result<std::string, AgentError>> run(rig.agent.react(react::Content{"task"}), &canceller);
    // Waiting until the script has seen the call ensures the run has taken the conversation before
    // it is cancelled.
    ASSERT_TRUE(wait_until([&] { return rig.script->calls().size() == 1; }));
    EXPECT_TRUE(rig.messages().empty()) << "the run holds the conversation while it works";
    canceller.cancel();
    EXPECT_THROW(run.get(), std::exception);
    // The restored history is the earlier system message plus the task; the unanswered reply adds
    // nothing.
    EXPECT_EQ(rig.messages(), (std::vector<LlmMessage>{{LlmMessage::System{"earlier"}},
                                                       {LlmMessage::User{react::Content{"task"}}}}));
    EXPECT_FALSE(rig.agent.has_cached_engine());
    ASSERT_TRUE(run_async(rig.agent.react(react::Content{"after"}))) << "the cancelled run gave up its turn";
  }
}

// The stream stalls after two text tokens. The stream object is destroyed after its first item,
// and the conversation comes back asynchronously, hence the wait below.
TEST(AgentTurns, AStreamDroppedEarlyPutsTheConversationBack) {
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    AgentRig rig({{Stream{{text_token("par"), text_token("tial")}, Stream::Then::Stall}}, {answer("next")}});
    rig.agent.with_session([](AgentSession& s) { s.push({LlmMessage::System{"earlier"}}); });
    {
      AgentStream stream = rig.agent.stream("task");
      auto first = run_async(stream.next());
      ASSERT_TRUE(first && *first);
      EXPECT_EQ(testing::describe(**first), "text:par");
    }
    ASSERT_TRUE(wait_until([&] { return !rig.messages().empty(); }));
    EXPECT_EQ(rig.messages(), (std::vector<LlmMessage>{{LlmMessage::System{"earlier"}},
                                                       {LlmMessage::User{react::Content{"task"}}}}));
    ASSERT_TRUE(run_async(rig.agent.react(react::Content{"after"}))) << "the dropped stream gave up its turn";
  }
}

// A stream destroyed without ever being polled leaves the session as it was, with no wait needed
// for it to come back.
TEST(AgentTurns, AStreamNeverPolledTakesNothing) {
  AgentRig rig({});
  rig.agent.with_session([](AgentSession& s) { s.push({LlmMessage::System{"earlier"}}); });
  { AgentStream stream = rig.agent.stream("task"); }
  EXPECT_EQ(rig.messages().size(), 1u);
}

}  // namespace
}  // namespace velm::agent
