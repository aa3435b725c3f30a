/*
 * Adapter notifications become coroutine wake-ups here. notify gives the adapter a heap-held
 * shared_ptr with C trampolines, wake fills the one-slot channel and calls any listener, and wait
 * receives from that channel with an optional deadline timer.
 */
#include "bus/wakeup.hpp"

#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velm::bus {
namespace {

// Trampolines on the library's threads: they only touch the one-slot channel.
extern "C" void wake_trampoline(void* context) noexcept { (*static_cast<std::shared_ptr<Wakeup>*>(context))->wake(); }

extern "C" void drop_trampoline(void* context) noexcept { delete static_cast<std::shared_ptr<Wakeup>*>(context); }

}  // namespace

void Wakeup::wake() noexcept {
  // try_send fails quietly when the slot is already full, which is how several wake-ups coalesce
  // into one.
  channel_.try_send(boost::system::error_code{});
  if (const auto* listener = listener_.load(std::memory_order_acquire)) (*listener)();
}

void Wakeup::listen(std::function<void()> listener) {
  listener_owned_ = std::make_unique<const std::function<void()>>(std::move(listener));
  // The release store pairs with the acquire load in wake, so a thread that sees the pointer also
  // sees the finished function.
  listener_.store(listener_owned_.get(), std::memory_order_release);
}

void Wakeup::interrupt() noexcept {
  interrupted_.store(true, std::memory_order_release);
  wake();
}

asio::awaitable<void> Wakeup::wait(Clock::time_point deadline) {
  // The timer only wakes the channel, so one wait serves both; a stale wake-up it leaves
  // behind costs one extra look.
  std::optional<asio::steady_timer> timer;
  if (deadline != Clock::time_point::max()) {
    timer.emplace(co_await asio::this_coro::executor, deadline);
    timer->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      if (auto self = weak.lock(); self && !ec) self->wake();
    });
  }
  co_await channel_.async_receive(asio::use_awaitable);
}

vz_notify Wakeup::notify() {
  return vz_notify{new std::shared_ptr<Wakeup>(shared_from_this()), &wake_trampoline, &drop_trampoline};
}

Wakeup::Clock::time_point deadline_after(std::chrono::milliseconds duration) {
  using Clock = Wakeup::Clock;
  const Clock::time_point now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // Comparing with the room left before max avoids overflow: a duration beyond the clock's range
  // yields max, which wait treats as no deadline.
  return duration >= room ? Clock::time_point::max() : now + duration;
}

}  // namespace velm::bus
