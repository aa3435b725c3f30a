// Where items delivered by the library's threads wait for one reader. Delivery never blocks,
// so a reader that falls behind holds back neither the sender (a local put or reply delivers
// inline) nor the library's threads that serve everything else. A reader that finds it empty
// may leave one handoff, which the delivering thread calls with the next item, or with nothing
// once it has ended. A producer that keeps the queue bounded waits on the inbox's second
// wake-up, told whenever an item leaves the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "bus/wakeup.hpp"

namespace velm::bus {

template <class T>
class Inbox {
 public:
  // Called outside the inbox's lock, on the delivering thread (a library thread, or the one
  // that ends the inbox); must not block.
  using Handoff = std::function<void(std::optional<T>)>;
  using Item = T;

  enum class Took { Item, Ended, Waiting };

  // The wake-up, when given, is told after every delivery and at the end; `taken`, when given,
  // after every item taken from the queue and at the end.
  explicit Inbox(std::shared_ptr<Wakeup> wakeup = nullptr, std::shared_ptr<Wakeup> taken = nullptr)
      : wakeup_(std::move(wakeup)), taken_(std::move(taken)) {}

  void deliver(T item) { (void)hand_over(std::move(item), false, [] { return true; }); }

  // Delivers the item and ends the inbox in one step: whoever is handed the item finds the
  // inbox closed already.
  void deliver_last(T item) {
    (void)hand_over(std::move(item), false, [] { return true; }, true);
    if (taken_) taken_->wake();
  }

  // What a bounded offer may not reach: the items waiting, and their bytes (an item's
  // held_bytes(), for items that tell it).
  struct Bounds {
    std::size_t items = SIZE_MAX;
    std::size_t bytes = SIZE_MAX;
  };

  // Delivers the item when the queue stays within both bounds with it; an item alone is always
  // taken. Otherwise the queued items `stale` picks go first, into `let_go` for the caller to
  // drop outside the lock; the item is handed back untouched when that made no room.
  template <class Stale>
  std::optional<T> offer(T item, Bounds bounds, Stale stale, std::vector<T>& let_go) {
    const std::size_t bytes = bytes_of(item);
    return hand_over(std::move(item), false, [&] {
      if (fits(bounds, bytes)) return true;
      let_go_where(stale, let_go);
      return fits(bounds, bytes);
    });
  }

  // Nothing will come any more. discard drops what is still queued (a stop); otherwise it
  // stays to be taken (the library closed the source).
  void end(bool discard) {
    Handoff handoff;
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      if (discard) {
        stopped_ = true;
        dropped.swap(items_);
        bytes_ = 0;
      }
      handoff = std::exchange(handoff_, nullptr);
    }
    if (handoff) handoff(std::nullopt);
    wake();
    if (taken_) taken_->wake();
  }

  std::optional<T> try_take() {
    std::optional<T> item;
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) return std::nullopt;
      item = pop_front();
    }
    if (taken_) taken_->wake();
    return item;
  }

  bool ended() const {
    std::lock_guard lock(mutex_);
    return ended_ && items_.empty();
  }

  // Nothing more will be delivered, though items may still wait.
  bool closed() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  // A queued item (Item, in out), the end (Ended), or the handoff kept for the next delivery
  // (Waiting), left by owner. One handoff at a time.
  Took take_or_wait(T& out, Handoff handoff, const void* owner) {
    {
      std::lock_guard lock(mutex_);
      if (items_.empty()) {
        if (ended_) return Took::Ended;
        handoff_ = std::move(handoff);
        handoff_owner_ = owner;
        return Took::Waiting;
      }
      out = pop_front();
    }
    if (taken_) taken_->wake();
    return Took::Item;
  }

  // Takes back the handoff owner left; false when a delivery or the end already claimed it.
  // A handoff someone else left since is never touched, however late the withdrawal comes.
  bool withdraw(const void* owner) {
    Handoff withdrawn;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    if (!handoff_ || handoff_owner_ != owner) return false;
    withdrawn = std::exchange(handoff_, nullptr);
    return true;
  }

  // Calls `change` on each queued item, under the lock, so it may mark them; true when it
  // said so of any. It must not block.
  template <class Change>
  bool change_each(Change change) {
    std::lock_guard lock(mutex_);
    bool changed = false;
    for (T& item : items_) changed |= change(item);
    return changed;
  }

  // An item handed out but not consumed goes back first in line.
  void give_back(T item) { (void)hand_over(std::move(item), true, [] { return true; }); }

 private:
  static std::size_t bytes_of(const T& item) {
    if constexpr (requires(const T& t) { t.held_bytes(); }) {
      return item.held_bytes();
    } else {
      return 0;
    }
  }

  // Whether one more item of `bytes` keeps the queue within the bounds.
  bool fits(const Bounds& bounds, std::size_t bytes) const {
    if (items_.empty()) return true;
    return items_.size() < bounds.items && bytes_ <= bounds.bytes && bytes <= bounds.bytes - bytes_;
  }

  T pop_front() {
    T item = std::move(items_.front());
    items_.pop_front();
    bytes_ -= bytes_of(item);
    return item;
  }

  template <class Stale>
  void let_go_where(Stale& stale, std::vector<T>& let_go) {
    for (auto it = items_.begin(); it != items_.end();) {
      if (!stale(*it)) {
        ++it;
        continue;
      }
      bytes_ -= bytes_of(*it);
      let_go.push_back(std::move(*it));
      it = items_.erase(it);
    }
  }

  // To the waiting handoff, else into the queue at its end (or its front); handed back when
  // `admit`, asked under the lock, says no. The last item ends the inbox.
  template <class Admit>
  std::optional<T> hand_over(T item, bool first_in_line, Admit admit, bool last = false) {
    Handoff handoff;
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || (ended_ && !first_in_line)) return std::nullopt;
      if (!admit()) return item;
      if (handoff_) {
        handoff = std::exchange(handoff_, nullptr);
      } else {
        bytes_ += bytes_of(item);
        if (first_in_line) {
          items_.push_front(std::move(item));
        } else {
          items_.push_back(std::move(item));
        }
      }
      if (last) ended_ = true;
    }
    if (handoff) handoff(std::move(item));
    wake();
    return std::nullopt;
  }

  void wake() const {
    if (wakeup_) wakeup_->wake();
  }

  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::size_t bytes_ = 0;  // what the queued items hold
  Handoff handoff_;
  const void* handoff_owner_ = nullptr;
  bool ended_ = false;
  bool stopped_ = false;  // ended with its items dropped: nothing more is handed out
  std::shared_ptr<Wakeup> wakeup_;
  std::shared_ptr<Wakeup> taken_;
};

// The next item for a coroutine that waits on the inbox's wake-up; nothing at the end, or at
// the deadline (Clock::time_point::max() never comes). Both are shared, so their owner may go
// while this waits.
template <class T>
asio::awaitable<std::optional<T>> next_item(std::shared_ptr<Inbox<T>> inbox, std::shared_ptr<Wakeup> wakeup,
                                            Wakeup::Clock::time_point deadline = Wakeup::Clock::time_point::max()) {
  for (;;) {
    // A wait woken by an item after its caller was cancelled must leave the item queued.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    if (std::optional<T> item = inbox->try_take()) co_return item;
    if (inbox->ended() || Wakeup::Clock::now() >= deadline) co_return std::nullopt;
    co_await wakeup->wait(deadline);
  }
}

}  // namespace velm::bus
