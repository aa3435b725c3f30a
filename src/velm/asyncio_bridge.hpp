// Every asynchronous Python method returns through to_asyncio: the native task runs on the
// shared runtime and settles a future made on the caller's running asyncio loop; cancelling
// that future cancels the native task, and so does closing the loop while it is pending, since
// nobody can take its result any more.
//
// Outcomes reach the loop through its completion queue: any thread pushes without the
// interpreter lock, the first push into an empty queue wakes the loop once, and the loop's
// own thread settles every queued future in one hold of the lock.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.hpp"
#include "velm/py_error.hpp"

namespace velm::py_bridge {

namespace detail {
class CompletionQueue;
}

// Runs its action once if the loop it was made on closes while it is armed: for work whose
// results only that loop could take. Made, disarmed and dropped with the lock held; neither
// copied nor moved, as the loop's queue keeps its address.
class OnLoopClose {
 public:
  // On the running loop; RuntimeError where none runs.
  explicit OnLoopClose(std::function<void()> action);
  OnLoopClose(detail::CompletionQueue& queue, std::function<void()> action);
  OnLoopClose(const OnLoopClose&) = delete;
  OnLoopClose& operator=(const OnLoopClose&) = delete;
  ~OnLoopClose() { disarm(); }

  void disarm();

 protected:
  // Runs the action at most once; it may drop whatever holds this.
  void fire();

 private:
  friend class detail::CompletionQueue;

  std::function<void()> action_;
  detail::CompletionQueue* queue_ = nullptr;  // while armed
  OnLoopClose* previous_ = nullptr;
  OnLoopClose* next_ = nullptr;
};

namespace detail {

struct FutureTarget {
  std::shared_ptr<CompletionQueue> queue;  // of the loop the future belongs to
  PyRef future;
};

// Builds a future's outcome on the loop's thread, under the lock; may throw a Python error
// to fail the future. Dropped without the lock when the loop has gone, so it must hold
// Python objects only as PyRef.
class OutcomeMaker {
 public:
  virtual ~OutcomeMaker() = default;
  virtual py::object make() = 0;
};

template <class F>
class OutcomeFrom final : public OutcomeMaker {
 public:
  explicit OutcomeFrom(F fn) : fn_(std::move(fn)) {}
  py::object make() override { return fn_(); }

 private:
  F fn_;
};

// Makes the future on the running loop; calls on_cancel (from the loop thread) if Python
// cancels it, or if the loop closes while it is pending. Raises RuntimeError where no loop
// runs, before anything else happens.
std::shared_ptr<FutureTarget> make_future(std::function<void()> on_cancel);

// Queues the outcome for the loop's thread; takes no lock and never waits. A future done
// by then (cancelled, say) is left alone; a closed loop drops the outcome.
void settle(std::shared_ptr<FutureTarget> target, std::unique_ptr<OutcomeMaker> outcome);

// Fails the future with the error; an exception that asyncio refuses on a future
// (StopIteration) arrives as RuntimeError naming it. Lock held, loop thread.
void fail(PyObject* future, const PyError& error);

template <class F>
void settle(std::shared_ptr<FutureTarget> target, F produce) {
  settle(std::move(target), std::unique_ptr<OutcomeMaker>(new OutcomeFrom<F>(std::move(produce))));
}

}  // namespace detail

// A future on the running loop that native code settles by hand, from any thread: for waits
// that are not runtime tasks, such as a delivery straight from a library thread. A second
// settle, or one after a cancel, is ignored.
class PendingFuture {
 public:
  // on_cancel runs on the loop's thread if Python cancels the future, or where the loop closes
  // while the future is pending (lock held). Raises RuntimeError where no loop runs, before
  // anything else happens.
  explicit PendingFuture(std::function<void()> on_cancel) : target_(detail::make_future(std::move(on_cancel))) {}

  py::object future() const { return target_->future.object(); }  // lock held
  // Lock held. True as soon as Python cancels the future, before on_cancel has run.
  bool cancelled() const;

  void settle(std::unique_ptr<detail::OutcomeMaker> outcome) const { detail::settle(target_, std::move(outcome)); }
  template <class F>
  void settle(F produce) const {
    detail::settle(target_, std::move(produce));
  }

 private:
  std::shared_ptr<detail::FutureTarget> target_;
};

// to_py turns the task's value into a Python object with the lock held, on the loop's
// thread; it may throw a Python error (or return the result of raising a PyError) to fail
// the future.
//
// The task runs on a strand of its own, or on the one given: tasks spawned on one strand start
// in the order they were made.
template <class T, class ToPy, class Strand>
py::object to_asyncio(Strand strand, asio::awaitable<T> task, ToPy to_py) {
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto target = detail::make_future([strand, cancel] {
    asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  });
  asio::co_spawn(strand, as_optional(std::move(task)),
                 asio::bind_cancellation_slot(
                     cancel->slot(),
                     [target, cancel, to_py = std::move(to_py)](std::exception_ptr failure,
                                                                std::optional<T> value) mutable {
                       detail::settle(std::move(target), [failure, value = std::move(value),
                                                          to_py = std::move(to_py)]() mutable -> py::object {
                         if (failure) std::rethrow_exception(failure);
                         return to_py(std::move(*value));
                       });
                     }));
  return target->future.object();
}

template <class T, class ToPy>
py::object to_asyncio(asio::awaitable<T> task, ToPy to_py) {
  return to_asyncio(Runtime::instance().make_strand(), std::move(task), std::move(to_py));
}

// A future on the running loop; RuntimeError where none runs. Lock held.
py::object new_future();

// Settles a future of the running loop at once, with what produce returns or raises. Lock held,
// loop thread.
void settle_now(py::handle future, const std::function<py::object()>& produce);

// A future on the running loop already settled with what produce returns (or raises): for
// calls whose answer is at hand, so they cost no trip through the runtime.
py::object settled_future(const std::function<py::object()>& produce);

// For tasks that yield Result<T, E>: errors become Python exceptions by to_py_runtime_error.
template <class R, class ToPy>
py::object result_to_asyncio(asio::awaitable<R> task, ToPy value_to_py) {
  return to_asyncio(std::move(task), [value_to_py = std::move(value_to_py)](R result) mutable -> py::object {
    if (!result) to_py_runtime_error(result.error()).raise();
    return value_to_py(std::move(*result));
  });
}

}  // namespace velm::py_bridge
