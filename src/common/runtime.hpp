// The process-wide asynchronous runtime: one multi-threaded io_context and a blocking pool.
// It comes into being on first use, so importing the module starts no thread.
#pragma once

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/blocking_pool.hpp"
#include "common/holding_executor.hpp"
#include "common/result.hpp"

namespace velm {

namespace asio = boost::asio;

class Runtime {
 public:
  // The shared runtime, created by the first caller; it lives until the process ends.
  static Runtime& instance();
  // True once instance() has been called.
  static bool started();

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::strand<asio::io_context::executor_type> make_strand() { return asio::make_strand(io_); }
  BlockingPool& blocking() { return blocking_; }
  std::size_t worker_count() const { return workers_.size(); }

 private:
  Runtime();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

// Outcome of a job on the blocking pool: its value, or the text of why it had none.
template <class T>
using BlockingOutcome = Result<T, std::string>;

namespace detail {

// Decides, once, between a queued job starting and its waiter leaving: whichever comes first.
// The waiter's task's hold goes with the job that starts, and with the waiter otherwise.
class JobStart {
 public:
  explicit JobStart(WorkHold hold) noexcept : hold_(std::move(hold)) {}

  // True for the job if its waiter is still there: it may start, and keeps `hold` till it ends.
  bool begin(WorkHold& hold) noexcept {
    if (!settle(State::Started)) return false;
    hold = std::move(hold_);
    return true;
  }
  // The waiter leaves: a job that has not started never will.
  void abandon() noexcept {
    if (settle(State::Abandoned)) hold_.reset();
  }

 private:
  enum class State { Pending, Started, Abandoned };
  bool settle(State to) noexcept {
    State pending = State::Pending;
    return state_.compare_exchange_strong(pending, to);
  }
  std::atomic<State> state_{State::Pending};
  WorkHold hold_;  // touched only by whichever settles the state
};

// In the waiter's frame: however the waiter ends without the outcome (cancelled, or its frame
// destroyed), the job is given up unless it has started.
class AbandonUnlessStarted {
 public:
  explicit AbandonUnlessStarted(std::shared_ptr<JobStart> start) : start_(std::move(start)) {}
  AbandonUnlessStarted(const AbandonUnlessStarted&) = delete;
  AbandonUnlessStarted& operator=(const AbandonUnlessStarted&) = delete;
  ~AbandonUnlessStarted() { start_->abandon(); }

 private:
  std::shared_ptr<JobStart> start_;
};

// Receives from the channel; a cancellation gives the job up as it arrives, before the waiter
// resumes, then cancels the receive.
template <class Signature, class Channel, class Token>
auto receive_or_abandon(Channel& channel, std::shared_ptr<JobStart> start, Token&& token) {
  return asio::async_initiate<Token, Signature>(
      [&channel, start = std::move(start)](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (!slot.is_connected()) {
          channel.async_receive(std::move(handler));
          return;
        }
        auto forward = std::make_shared<asio::cancellation_signal>();
        slot.assign([start, forward](asio::cancellation_type type) {
          start->abandon();
          forward->emit(type);
        });
        channel.async_receive(asio::bind_cancellation_slot(forward->slot(), std::move(handler)));
      },
      token);
}

}  // namespace detail

// Runs fn on the blocking pool, as a job of the given kind, and resumes the caller with its
// result. A job still waiting for a thread when its waiter is cancelled never starts; one that
// has started runs to its end and its result is dropped. A started job keeps the hold of a
// caller on a HoldingExecutor until it ends.
template <class F, class T = std::invoke_result_t<F&>>
asio::awaitable<BlockingOutcome<T>> run_blocking(F fn, BlockingPool::Kind kind = BlockingPool::Kind::Work) {
  using Signature = void(boost::system::error_code, std::optional<BlockingOutcome<T>>);
  using Channel = asio::experimental::concurrent_channel<Signature>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  auto start = std::make_shared<detail::JobStart>(hold_of(executor));
  const detail::AbandonUnlessStarted waiting(start);
  Runtime::instance().blocking().submit([channel, start, fn = std::move(fn)]() mutable {
    WorkHold hold;
    if (!start->begin(hold)) return;
    std::optional<BlockingOutcome<T>> outcome;
    try {
      // The job's captures die before the waiter resumes: the last reference to something
      // (a session, say) must not be dropped here after the caller has moved on.
      F job = std::move(fn);
      outcome.emplace(job());
    } catch (const abi::__forced_unwind&) {
      throw;  // the thread is being ended (pthread_exit); swallowing that aborts the process
    } catch (const std::exception& e) {
      outcome.emplace(err(std::string("blocking task failed: ") + e.what()));
    } catch (...) {
      outcome.emplace(err(std::string("blocking task failed")));
    }
    hold.reset();  // the work has ended before its waiter hears of it
    channel->try_send(boost::system::error_code{}, std::move(outcome));
  }, kind);
  auto [ec, outcome] = co_await detail::receive_or_abandon<Signature>(*channel, start, asio::as_tuple(asio::use_awaitable));
  if (ec || !outcome) co_return err(std::string("blocking task was cancelled"));
  co_return std::move(*outcome);
}

// co_spawn wants a default-constructible result; optional carries any result through it.
template <class T>
asio::awaitable<std::optional<T>> as_optional(asio::awaitable<T> task) {
  co_return co_await std::move(task);
}

}  // namespace velm
