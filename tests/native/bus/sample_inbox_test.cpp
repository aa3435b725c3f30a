#include "bus/sample_inbox.hpp"

#include <atomic>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

// A receiver against a delivering thread, as a waiting receive against Zenoh's threads: it
// takes, waits, withdraws and gives back at random. Every text arrives once, in order.
TEST(SampleInbox, RacingReceiverGetsEveryTextOnceInOrder) {
  constexpr int kTexts = 20'000;
  SampleInbox inbox;
  std::thread deliverer([&] {
    for (int i = 0; i < kTexts; ++i) inbox.deliver(std::to_string(i));
  });
  std::mt19937 random(7);
  std::vector<int> got;
  while (static_cast<int>(got.size()) < kTexts) {
    std::atomic<bool> handed{false};
    std::optional<std::string> slot;
    std::string text;
    auto took = inbox.take_or_wait(
        text,
        [&](std::optional<std::string> t) {
          slot = std::move(t);
          handed.store(true);
        },
        &handed);
    if (took == SampleInbox::Took::Waiting) {
      if (random() % 2 == 0 && inbox.withdraw(&handed)) continue;
      while (!handed.load()) std::this_thread::yield();
      ASSERT_TRUE(slot.has_value());
      text = std::move(*slot);
    }
    ASSERT_NE(took, SampleInbox::Took::Ended);
    if (random() % 4 == 0) {
      inbox.give_back(std::move(text));  // as a cancelled receive does
      continue;
    }
    got.push_back(std::stoi(text));
  }
  deliverer.join();
  for (int i = 0; i < kTexts; ++i) ASSERT_EQ(got[i], i);
  EXPECT_FALSE(inbox.try_take());
}

TEST(SampleInbox, EndingHandsNothingToTheWaiterAndAStopDropsWhatIsQueued) {
  SampleInbox closed;
  closed.deliver("kept");
  closed.end(false);
  EXPECT_EQ(closed.try_take(), "kept");
  EXPECT_TRUE(closed.ended());

  SampleInbox stopped;
  std::optional<std::optional<std::string>> handed;
  std::string text;
  ASSERT_EQ(stopped.take_or_wait(text, [&](std::optional<std::string> t) { handed = std::move(t); }, &handed),
            SampleInbox::Took::Waiting);
  stopped.end(true);
  ASSERT_TRUE(handed.has_value());
  EXPECT_FALSE(handed->has_value());
  stopped.deliver("late");
  stopped.give_back("given back");
  EXPECT_EQ(stopped.take_or_wait(text, [](std::optional<std::string>) {}, &text), SampleInbox::Took::Ended);
}

// A reader handed the last item, an error that ends a stream say, already finds the inbox
// closed: it must not take the stream for one still open.
TEST(SampleInbox, TheLastItemReachesItsReaderWithTheInboxClosed) {
  SampleInbox waited_for;
  std::optional<bool> closed_when_handed;
  std::string text;
  ASSERT_EQ(waited_for.take_or_wait(text, [&](std::optional<std::string>) { closed_when_handed = waited_for.closed(); },
                                    &closed_when_handed),
            SampleInbox::Took::Waiting);
  waited_for.deliver_last("last");
  EXPECT_EQ(closed_when_handed, true);
  EXPECT_EQ(waited_for.take_or_wait(text, [](std::optional<std::string>) {}, &text), SampleInbox::Took::Ended);

  SampleInbox queued;
  queued.deliver_last("last");
  EXPECT_TRUE(queued.closed());
  EXPECT_EQ(queued.try_take(), "last");
  EXPECT_TRUE(queued.ended());
  queued.deliver("late");
  EXPECT_EQ(queued.try_take(), std::nullopt);
}

// A late withdrawal by a reader whose handoff was already called leaves the next reader's alone.
TEST(SampleInbox, AWithdrawalTakesBackOnlyItsOwnHandoff) {
  SampleInbox inbox;
  int first = 0;
  int second = 0;
  std::optional<std::string> handed_first;
  std::optional<std::string> handed_second;
  std::string text;
  ASSERT_EQ(inbox.take_or_wait(text, [&](std::optional<std::string> t) { handed_first = std::move(t); }, &first),
            SampleInbox::Took::Waiting);
  inbox.deliver("one");
  ASSERT_EQ(handed_first, "one");
  ASSERT_EQ(inbox.take_or_wait(text, [&](std::optional<std::string> t) { handed_second = std::move(t); }, &second),
            SampleInbox::Took::Waiting);
  EXPECT_FALSE(inbox.withdraw(&first));
  inbox.deliver("two");
  EXPECT_EQ(handed_second, "two");
}

}  // namespace
}  // namespace velm::bus
