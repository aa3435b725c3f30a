/*
 * Holds decoded texts under one mutex until a reader takes them: a reader either takes the front
 * text or leaves one handoff, which the next delivery or the end then calls directly instead of
 * queueing. Handoffs are called, and dropped texts freed, only after the lock is released.
 */
#include "bus/sample_inbox.hpp"

namespace velm::bus {

void SampleInbox::deliver(std::string text) { hand_over(std::move(text), false); }

void SampleInbox::give_back(std::string text) { hand_over(std::move(text), true); }

void SampleInbox::hand_over(std::string text, bool first_in_line) {
  Handoff handoff;
  {
    std::lock_guard lock(mutex_);
    // After a plain end only give_back still queues a text, at the front; after a discarding end
    // nothing is queued.
    if (stopped_ || (ended_ && !first_in_line)) return;
    if (handoff_) {
      handoff = std::exchange(handoff_, nullptr);
    } else if (first_in_line) {
      texts_.push_front(std::move(text));
    } else {
      texts_.push_back(std::move(text));
    }
  }
  // Called outside the lock, so a handoff that calls back into the inbox does not wait on this
  // non-recursive mutex.
  if (handoff) handoff(std::move(text));
  wake();
}

void SampleInbox::end(bool discard) {
  Handoff handoff;
  std::deque<std::string> dropped;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (discard) {
      stopped_ = true;
      // The queued texts are swapped into a local deque and freed once the lock is released.
      dropped.swap(texts_);
    }
    handoff = std::exchange(handoff_, nullptr);
  }
  if (handoff) handoff(std::nullopt);
  wake();
}

std::optional<std::string> SampleInbox::try_take() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

bool SampleInbox::ended() const {
  std::lock_guard lock(mutex_);
  // An end with discard=false still lets queued texts be read first, so this turns true only once
  // they are drained.
  return ended_ && texts_.empty();
}

SampleInbox::Took SampleInbox::take_or_wait(std::string& out, Handoff handoff) {
  std::lock_guard lock(mutex_);
  if (!texts_.empty()) {
    out = std::move(texts_.front());
    texts_.pop_front();
    return Took::Text;
  }
  if (ended_) return Took::Ended;
  handoff_ = std::move(handoff);
  return Took::Waiting;
}

bool SampleInbox::withdraw() {
  // Declared before the lock, so the withdrawn handoff is destroyed after the lock is released.
  Handoff withdrawn;
  std::lock_guard lock(mutex_);
  if (!handoff_) return false;
  withdrawn = std::exchange(handoff_, nullptr);
  return true;
}

}  // namespace velm::bus
