// Runs a coroutine on the shared runtime and waits for its result, within a bound.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>

#include "common/runtime.hpp"

namespace velm::http::testing {

// Cancels a coroutine started by run_async from the test's thread.
class Canceller {
 public:
  Canceller() : strand_(Runtime::instance().make_strand()) {}
  // The signal is not thread-safe: it is emitted on the coroutine's own strand.
  void cancel() {
    asio::post(strand_, [this] { signal_.emit(asio::cancellation_type::terminal); });
  }

 private:
  template <class T>
  friend class Started;
  asio::strand<asio::io_context::executor_type> strand_;
  asio::cancellation_signal signal_;
};

// A coroutine running on the runtime; get() waits for its result.
template <class T>
class Started {
 public:
  Started(asio::awaitable<T> task, Canceller* canceller = nullptr) {
    auto promise = std::make_shared<std::promise<T>>();
    result_ = promise->get_future();
    auto done = [promise](std::exception_ptr e, std::optional<T> value) {
      if (e) promise->set_exception(e);
      else promise->set_value(std::move(*value));
    };
    auto strand = canceller ? canceller->strand_ : Runtime::instance().make_strand();
    if (canceller)
      asio::co_spawn(strand, as_optional(std::move(task)), asio::bind_cancellation_slot(canceller->signal_.slot(), done));
    else
      asio::co_spawn(strand, as_optional(std::move(task)), done);
  }

  T get(std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (result_.wait_for(limit) != std::future_status::ready) throw std::runtime_error("the coroutine did not finish in time");
    return result_.get();
  }

 private:
  std::future<T> result_;
};

template <class T>
T run_async(asio::awaitable<T> task) {
  return Started<T>(std::move(task)).get();
}

}  // namespace velm::http::testing
