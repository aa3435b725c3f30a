// Where a subscription's texts wait. Delivery never blocks, so a reader that falls behind on
// one topic holds back neither the publisher (a local put delivers inline) nor the library's
// threads that serve every other topic. A receiver that finds it empty may leave one handoff,
// which the delivering thread calls with the next text, or with nothing once it has ended.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bus/wakeup.hpp"

namespace velm::bus {

class SampleInbox {
 public:
  // Called outside the inbox's lock, on the delivering thread (a library thread, or the one
  // that ends the inbox); must not block.
  using Handoff = std::function<void(std::optional<std::string>)>;

  enum class Took { Text, Ended, Waiting };

  // The wake-up, when given, is told after every delivery and at the end.
  explicit SampleInbox(std::shared_ptr<Wakeup> wakeup = nullptr) : wakeup_(std::move(wakeup)) {}

  void deliver(std::string text);
  // No text will come any more. discard drops those still queued (a stop); otherwise they
  // stay to be taken (the library closed the subscription).
  void end(bool discard);

  std::optional<std::string> try_take();
  bool ended() const;
  // A queued text (Text, in out), the end (Ended), or the handoff kept for the next delivery
  // (Waiting). One handoff at a time.
  Took take_or_wait(std::string& out, Handoff handoff);
  // Takes back the kept handoff; false when a delivery or the end already claimed it.
  bool withdraw();
  // A text handed out but not consumed goes back first in line.
  void give_back(std::string text);

 private:
  // To the waiting handoff, else into the queue at its end (or its front).
  void hand_over(std::string text, bool first_in_line);
  void wake() const {
    if (wakeup_) wakeup_->wake();
  }

  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
  Handoff handoff_;
  bool ended_ = false;
  bool stopped_ = false;  // ended with its texts dropped: nothing more is handed out
  std::shared_ptr<Wakeup> wakeup_;
};

}  // namespace velm::bus
