// A bounded inbox counts its items and their bytes, lets the stale ones go when it is full,
// and keeps its count right whichever way items leave it.
#include "bus/inbox.hpp"

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velm::bus {
namespace {

struct Parcel {
  std::size_t bytes = 0;
  bool stale = false;
  std::size_t held_bytes() const noexcept { return bytes; }
};

using Parcels = Inbox<Parcel>;

std::optional<Parcel> offer(Parcels& inbox, Parcel parcel, std::vector<Parcel>& let_go) {
  return inbox.offer(parcel, {.items = 4, .bytes = 100}, [](const Parcel& p) { return p.stale; }, let_go);
}

TEST(InboxBounds, EitherBoundTurnsAwayAndStaleItemsMakeRoom) {
  Parcels inbox;
  std::vector<Parcel> let_go;
  EXPECT_FALSE(offer(inbox, {150, false}, let_go));  // alone, it is taken however large
  EXPECT_TRUE(offer(inbox, {1, false}, let_go));     // the bytes are past the bound
  ASSERT_TRUE(inbox.try_take());
  EXPECT_FALSE(offer(inbox, {60, true}, let_go));
  EXPECT_FALSE(offer(inbox, {40, false}, let_go));  // exactly the 100 bytes of the bound
  EXPECT_TRUE(let_go.empty());
  EXPECT_FALSE(offer(inbox, {1, false}, let_go));  // the stale one made room
  ASSERT_EQ(let_go.size(), 1u);
  EXPECT_EQ(let_go[0].bytes, 60u);
  EXPECT_FALSE(offer(inbox, {1, false}, let_go));
  EXPECT_FALSE(offer(inbox, {1, false}, let_go));
  EXPECT_TRUE(offer(inbox, {1, false}, let_go));  // four items wait
  EXPECT_EQ(inbox.queued(), 4u);
}

// An item joins only when the bytes waiting stay within the bound with it.
TEST(InboxBounds, AnItemThatWouldPassTheByteBoundIsTurnedAway) {
  Parcels inbox;
  std::vector<Parcel> let_go;
  EXPECT_FALSE(offer(inbox, {60, false}, let_go));
  EXPECT_TRUE(offer(inbox, {200, false}, let_go));
  EXPECT_TRUE(offer(inbox, {41, false}, let_go));
  EXPECT_FALSE(offer(inbox, {40, false}, let_go));
  EXPECT_TRUE(offer(inbox, {1, false}, let_go));
  EXPECT_EQ(inbox.queued(), 2u);
}

// A reader that takes, waits with a handoff and gives back against a producer that offers: when
// all is taken, no byte is counted any more.
TEST(InboxBounds, TheByteCountFollowsEveryWayOut) {
  constexpr int kOffers = 20'000;
  Parcels inbox;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    std::vector<Parcel> let_go;
    for (int i = 0; i < kOffers; ++i) (void)offer(inbox, {static_cast<std::size_t>(i % 40), i % 7 == 0}, let_go);
    done.store(true);
  });
  int round = 0;
  while (!done.load() || inbox.queued() > 0) {
    Parcel parcel;
    std::atomic<bool> handed{false};
    const auto took = inbox.take_or_wait(parcel, [&](std::optional<Parcel>) { handed.store(true); }, &handed);
    if (took == Parcels::Took::Waiting && !inbox.withdraw(&handed)) {
      while (!handed.load()) std::this_thread::yield();
    }
    if (took == Parcels::Took::Item && ++round % 3 == 0) inbox.give_back(parcel);
  }
  producer.join();
  while (inbox.try_take()) {
  }
  std::vector<Parcel> let_go;
  EXPECT_FALSE(offer(inbox, {99, false}, let_go));
  EXPECT_FALSE(offer(inbox, {1, false}, let_go));  // exactly the 100 bytes of the bound
  EXPECT_TRUE(offer(inbox, {1, false}, let_go));
}

}  // namespace
}  // namespace velm::bus
