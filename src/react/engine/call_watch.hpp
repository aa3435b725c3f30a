// The time limit of the blocking loop's LLM calls. Racing every call against a timer costs a
// hand-over between threads even when the client answers at once; instead one watchdog
// serves a whole run: the run's body is a child task, and when an armed call outlives its
// deadline the watchdog cancels what the body awaits at that moment.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/holding_executor.hpp"
#include "common/runtime.hpp"
#include "react/engine/clock.hpp"

namespace velm::react {

class CallWatch {
 public:
  // Runs body(watch) as a child on its own strand under a watchdog whose calls may last
  // `limit` each. Cancelling the caller cancels the body.
  template <class T, class Body>
  static asio::awaitable<T> run(std::shared_ptr<const Clock> clock, Clock::Duration limit, Body body) {
    auto watch = std::make_shared<CallWatch>(co_await asio::this_coro::executor, std::move(clock), limit);
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller = state.slot();
    if (caller.is_connected()) {
      caller.assign([watch](asio::cancellation_type type) {
        asio::post(watch->strand_, [watch, type] { watch->stop_body_.emit(type); });
      });
    }
    asio::co_spawn(watch->strand_, watchdog(watch), asio::bind_cancellation_slot(watch->stop_watchdog_.slot(), asio::detached));
    std::optional<T> outcome = co_await asio::co_spawn(
        watch->strand_, as_optional(body(*watch)), asio::bind_cancellation_slot(watch->stop_body_.slot(), asio::use_awaitable));
    if (caller.is_connected()) caller.clear();
    asio::post(watch->strand_, [watch] { watch->stop_watchdog_.emit(asio::cancellation_type::terminal); });
    co_return std::move(*outcome);
  }

  CallWatch(asio::any_io_executor executor, std::shared_ptr<const Clock> clock, Clock::Duration limit)
      : strand_(serialized(std::move(executor))), clock_(std::move(clock)), limit_(limit) {}

  // The body's side, on the strand: a call starts now, or has ended.
  void arm() {
    deadline_ = Clock::later(clock_->now(), limit_);
    armed_ = true;
    fired_ = false;
  }
  void disarm() { armed_ = false; }
  // The watchdog cancelled the armed call.
  bool fired() const { return fired_; }

 private:
  // Deadlines only grow (each is its call's start plus the same limit), so the watchdog never
  // needs waking early: idle, it sleeps as long as any later call could last.
  static asio::awaitable<void> watchdog(std::shared_ptr<CallWatch> watch) {
    for (;;) {
      const Clock::TimePoint now = watch->clock_->now();
      Clock::TimePoint wake = watch->armed_ ? watch->deadline_ : Clock::later(now, watch->limit_);
      // A zero limit leaves nothing to sleep through while idle: look again each second.
      if (!watch->armed_ && wake <= now) wake = Clock::later(now, std::chrono::seconds(1));
      co_await watch->clock_->sleep_until(wake);
      if (watch->armed_ && watch->clock_->now() >= watch->deadline_) {
        watch->armed_ = false;
        watch->fired_ = true;
        watch->stop_body_.emit(asio::cancellation_type::terminal);
      }
    }
  }

  // The caller's own strand when it runs on one (no hand-over between strands), else a new one.
  // A held task's executor around a strand is one too, and keeping it keeps the task's hold.
  static asio::any_io_executor serialized(asio::any_io_executor executor) {
    if (on_strand(executor)) return executor;
    return asio::make_strand(std::move(executor));
  }
  static bool on_strand(const asio::any_io_executor& executor) {
    if (const auto* holding = executor.target<HoldingExecutor>()) return on_strand(holding->inner());
    return executor.target<asio::strand<asio::io_context::executor_type>>() ||
           executor.target<asio::strand<asio::any_io_executor>>();
  }

  asio::any_io_executor strand_;
  std::shared_ptr<const Clock> clock_;
  Clock::Duration limit_;
  asio::cancellation_signal stop_body_;
  asio::cancellation_signal stop_watchdog_;
  Clock::TimePoint deadline_{};
  bool armed_ = false;
  bool fired_ = false;
};

}  // namespace velm::react
