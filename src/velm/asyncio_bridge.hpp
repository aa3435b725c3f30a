// Every asynchronous Python method returns through to_asyncio: the native task runs on the
// shared runtime and settles a future made on the caller's running asyncio loop; cancelling
// that future cancels the native task.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "common/runtime.hpp"
#include "velm/py_error.hpp"

namespace velm::py_bridge {

namespace detail {

struct FutureTarget {
  PyRef loop;
  PyRef future;
};

// Makes the future and its loop; calls on_cancel (from the loop thread) if Python cancels it.
std::shared_ptr<FutureTarget> make_future(std::function<void()> on_cancel);

// Takes the lock, builds the outcome and hands it to the loop, unless the future is done.
void settle(const FutureTarget& target, const std::function<py::object()>& produce);

}  // namespace detail

// to_py turns the task's value into a Python object with the lock held; it may throw a
// Python error (or return the result of raising a PyError) to fail the future.
template <class T, class ToPy>
py::object to_asyncio(asio::awaitable<T> task, ToPy to_py) {
  auto strand = Runtime::instance().make_strand();
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto target = detail::make_future([strand, cancel] {
    asio::post(strand, [cancel] { cancel->emit(asio::cancellation_type::terminal); });
  });
  asio::co_spawn(strand, as_optional(std::move(task)),
                 asio::bind_cancellation_slot(
                     cancel->slot(),
                     [target, cancel, to_py = std::move(to_py)](std::exception_ptr failure,
                                                                std::optional<T> value) mutable {
                       detail::settle(*target, [&]() -> py::object {
                         if (failure) std::rethrow_exception(failure);
                         return to_py(std::move(*value));
                       });
                     }));
  return target->future.object();
}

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
