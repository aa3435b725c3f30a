// How the bus classes reach the session of a Python Bus: under the bus lock, only for as
// long as it takes to copy the handle.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "bus/bus.hpp"
#include "common/async_mutex.hpp"

namespace velm::py_bridge {

using LockedBus = AsyncMutex<bus::Bus>;

// Never fails and does not look at whether the session was closed.
inline asio::awaitable<bus::Session> session_from_bus(std::shared_ptr<LockedBus> shared) {
  std::optional<bus::Session> session;
  {
    auto guard = co_await shared->lock();
    bus::Bus copy = *guard;
    session.emplace(std::move(copy).into_session());
  }
  shared.reset();
  co_return std::move(*session);
}

}  // namespace velm::py_bridge
