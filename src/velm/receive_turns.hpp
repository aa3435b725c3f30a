// Receiving calls on one inbox (a subscription's texts, a streamed query's replies, a streamed
// run's items) take turns in the order they were made, and a waiting call is handed its item
// straight from the delivering thread. A turn lasts until its item has become a Python value
// or gone back to the inbox first in line, so the item of a cancelled call is the next call's,
// in order.
//
// The state shared by the Python object and its calls has `turns` (CallTurns) and `inbox` (a
// shared bus::Inbox). A Convert turns an item, or the end (nothing), into a Python value, with
// the lock held: py::object(State&, std::optional<Item>); it may raise.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/steady_timer.hpp>

#include "bus/inbox.hpp"
#include "bus/subscriber.hpp"
#include "common/call_turns.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"

namespace velm::py_bridge {

template <class State>
using ItemOf = typename std::remove_reference_t<decltype(*std::declval<State&>().inbox)>::Item;

// An item, or the end, on its way to a future, holding its call's turn. Made into a Python
// value it is consumed; dropped unmade (the future was cancelled, or its loop closed) it goes
// back to the inbox first in line. Either way the turn passes on.
template <class State, class Convert>
class TakenItem final : public detail::OutcomeMaker {
 public:
  using Item = ItemOf<State>;

  TakenItem(std::shared_ptr<State> state, std::optional<Item> item, Convert convert)
      : state_(std::move(state)), item_(std::move(item)), convert_(std::move(convert)) {}
  TakenItem(const TakenItem&) = delete;
  TakenItem& operator=(const TakenItem&) = delete;
  ~TakenItem() override {
    if (!state_) return;
    if (item_) state_->inbox->give_back(std::move(*item_));
    state_->turns.release();
  }

  py::object make() override {
    const std::shared_ptr<State> state = std::exchange(state_, nullptr);
    struct TurnEnd {
      CallTurns& turns;
      ~TurnEnd() { turns.release(); }
    } turn_end{state->turns};
    return convert_(*state, std::exchange(item_, std::nullopt));
  }

 private:
  std::shared_ptr<State> state_;  // null once made
  std::optional<Item> item_;
  Convert convert_;
};

// A call that takes its turn and settles its future by hand. Holding the turn, it takes the
// next item or leaves a handoff for it; exactly one of the handoff, the cancel and a time-out
// ends that wait. The inbox knows whose handoff it keeps, so a cancel or time-out that comes
// late never takes back a later call's.
template <class State>
class TurnCall : public std::enable_shared_from_this<TurnCall<State>> {
 public:
  using Item = ItemOf<State>;

  explicit TurnCall(std::shared_ptr<State> state) : state_(std::move(state)) {}
  virtual ~TurnCall() = default;

  // Lock held.
  py::object start() {
    future_.emplace([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    });
    py::object future = future_->future();
    turn_ = state_->turns.enqueue([self = this->shared_from_this()] { self->take_next(); });
    return future;
  }

 protected:
  // Holding the turn, which each passes on, or hands to the outcome it settles.
  virtual void on_item(Item item) = 0;
  virtual void on_end() = 0;
  // Holding the turn, with a handoff left.
  virtual void on_waiting() {}

  // Holding the turn.
  void take_next() {
    if (cancelled_.load()) return state_->turns.release();
    Item item;
    auto handoff = [self = this->shared_from_this()](std::optional<Item> next) {
      if (next) return self->on_item(std::move(*next));
      self->on_end();
    };
    switch (state_->inbox->take_or_wait(item, std::move(handoff), this)) {
      case bus::Inbox<Item>::Took::Item: return on_item(std::move(item));
      case bus::Inbox<Item>::Took::Ended: return on_end();
      case bus::Inbox<Item>::Took::Waiting: break;
    }
    // A cancel that came while the handoff was being left could not withdraw it.
    if (cancelled_.load() && withdraw_handoff()) return state_->turns.release();
    on_waiting();
  }

  // True when this call's handoff was still kept: the wait is over, and the turn still held.
  bool withdraw_handoff() { return state_->inbox->withdraw(this); }

  // Lock held: a cancel counts from the moment Python makes it, before it reaches cancel(),
  // and for good: the next take_next() may run before the loop's thread gets to cancel().
  bool cancelled_under_lock() {
    if (future_->cancelled()) cancelled_.store(true);
    return cancelled_.load();
  }

  void settle(std::unique_ptr<detail::OutcomeMaker> outcome) { future_->settle(std::move(outcome)); }

  // For an outcome that holds no item: the turn passes on at once.
  void settle_and_release(std::unique_ptr<detail::OutcomeMaker> outcome) {
    settle(std::move(outcome));
    state_->turns.release();
  }

  std::shared_ptr<State> state_;
  std::atomic<bool> cancelled_{false};

 private:
  // The loop's thread, lock held. A call still waiting ends here; one at work stops before
  // its next item.
  void cancel() {
    cancelled_.store(true);
    if (state_->turns.withdraw(turn_)) return;
    if (withdraw_handoff()) state_->turns.release();
  }

  std::optional<PendingFuture> future_;
  std::uint64_t turn_ = 0;
};

// One receive: its item, or the end, or nothing at its time-out, reaches its future as a
// TakenItem.
template <class State, class Convert>
class ReceiveCall final : public TurnCall<State> {
 public:
  using Item = ItemOf<State>;

  ReceiveCall(std::shared_ptr<State> state, Convert convert, std::optional<std::chrono::milliseconds> timeout)
      : TurnCall<State>(std::move(state)), convert_(std::move(convert)), timeout_(timeout) {}

 private:
  void on_item(Item item) override { finish(std::move(item)); }
  void on_end() override { finish(std::nullopt); }

  void on_waiting() override {
    if (!timeout_) return;
    timer_.emplace(Runtime::instance().executor(), bus::deadline_after(*timeout_));
    timer_->async_wait([weak = this->weak_from_this()](boost::system::error_code ec) {
      auto self = std::static_pointer_cast<ReceiveCall>(weak.lock());
      if (ec || !self || !self->withdraw_handoff()) return;
      self->finish(std::nullopt);
    });
  }

  void finish(std::optional<Item> item) {
    this->settle(std::make_unique<TakenItem<State, Convert>>(this->state_, std::move(item), convert_));
  }

  Convert convert_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<asio::steady_timer> timer_;
};

// The future of a new receive (lock held). What is at hand is handed out at once, with no trip
// through the loop's completion queue; otherwise the call waits for its turn and its item, or
// for the time-out when one is given.
template <class State, class Convert>
py::object receive_next(const std::shared_ptr<State>& state, Convert convert,
                        std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  if (state->turns.try_begin()) {
    std::optional<ItemOf<State>> item = state->inbox->try_take();
    if (item || state->inbox->ended()) {
      TakenItem<State, Convert> taken(state, std::move(item), convert);  // goes back if no future can be made
      return settled_future([&] { return taken.make(); });
    }
    state->turns.release();
  }
  return std::make_shared<ReceiveCall<State, Convert>>(state, std::move(convert), timeout)->start();
}

// The end of a stream as Python sees it: "Stream complete" the first time, then "Stream
// exhausted".
[[noreturn]] inline void raise_stream_end(std::atomic<bool>& end_reported) {
  const bool again = end_reported.exchange(true);
  PyError::lazy(PyExc_StopAsyncIteration, again ? "Stream exhausted" : "Stream complete").raise();
}

}  // namespace velm::py_bridge
