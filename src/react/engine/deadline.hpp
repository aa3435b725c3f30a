// Racing an operation against a point in time on the engine's clock. When time runs out the
// operation is cancelled at its current await point and its result never arrives.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "react/engine/clock.hpp"

namespace velm::react {

struct TimedOut {};

template <class T>
asio::awaitable<Result<T, TimedOut>> within(const Clock& clock, Clock::TimePoint deadline, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (as_optional(std::move(op)) || clock.sleep_until(deadline));
  if (outcome.index() == 1) co_return err(TimedOut{});
  co_return std::move(*std::get<0>(outcome));
}

}  // namespace velm::react
