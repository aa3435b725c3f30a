// Runs a coroutine on the shared runtime and waits for its value from the test thread.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include "common/runtime.hpp"

namespace velm::bus {

template <class T>
std::future<T> spawn_task(asio::awaitable<T> task) {
  auto promise = std::make_shared<std::promise<T>>();
  auto done = promise->get_future();
  asio::co_spawn(Runtime::instance().make_strand(), as_optional(std::move(task)),
                 [promise](std::exception_ptr e, std::optional<T> value) {
                   if (e) promise->set_exception(e);
                   else promise->set_value(std::move(*value));
                 });
  return done;
}

// Bounded so that a fault shows as a failure, not a hung test.
template <class T>
T run_task(asio::awaitable<T> task) {
  auto done = spawn_task(std::move(task));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) throw std::runtime_error("task did not end");
  return done.get();
}

}  // namespace velm::bus
