// A get whose replies wait in the library's FIFO, and the waits for them on the runtime.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "bus/c_interop.hpp"
#include "bus/query_queue.hpp"  // queries wait in an inbox of their own; kept here for those that take both
#include "bus/wakeup.hpp"

namespace velm::bus {

template <class Handle, class ItemHandle, auto TryRecv>
class ReceiveQueue {
 public:
  using Clock = Wakeup::Clock;

  ReceiveQueue(Handle handle, std::shared_ptr<Wakeup> wakeup) : handle_(std::move(handle)), wakeup_(std::move(wakeup)) {}

  // The next item in arrival order; nothing once the FIFO has closed, after interrupt(), or
  // when the deadline passes first. A queued item wins over a deadline already passed.
  asio::awaitable<std::optional<ItemHandle>> next(Clock::time_point deadline = Clock::time_point::max()) {
    for (;;) {
      // A wait woken by an item after its caller was cancelled must leave the item queued.
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        throw boost::system::system_error(asio::error::operation_aborted);
      }
      bool ended = false;
      if (auto item = poll(ended)) co_return item;
      if (ended || Clock::now() >= deadline) co_return std::nullopt;
      co_await wakeup_->wait(deadline);
    }
  }

  // One look without waiting: an item, or nothing, with `ended` set when none will come.
  std::optional<ItemHandle> poll(bool& ended) {
    ended = wakeup_->interrupted();
    if (ended) return std::nullopt;
    typename ItemHandle::element_type* raw = nullptr;
    const vz_recv status = TryRecv(handle_.get(), &raw);
    if (status == VZ_RECV_ITEM) return ItemHandle(raw);
    ended = status == VZ_RECV_CLOSED;
    return std::nullopt;
  }

  // Ends the current and every later wait with nothing; safe from any thread.
  const std::shared_ptr<Wakeup>& wakeup() const noexcept { return wakeup_; }
  const Handle& handle() const noexcept { return handle_; }

 private:
  Handle handle_;
  std::shared_ptr<Wakeup> wakeup_;
};

using ReplyQueue = ReceiveQueue<GetHandle, ReplyHandle, &vz_get_try_recv>;

}  // namespace velm::bus
