/*
 * Opens a Zenoh session on the blocking pool and wraps it with a task list on the runtime's
 * executor and a publisher cache, both shared by every copy. Closing a Bus, destroying one or
 * releasing one aborts the shared tasks.
 */
#include "bus/bus.hpp"

#include "bus/publisher.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

asio::awaitable<Result<Bus, ZenohError>> Bus::create(BusConfig config) {
  // Named first: GCC 12 destroys a lambda temporary passed to a coroutine in a co_await twice.
  auto open = [text = session_config_text(config)] { return Session::open_blocking(text); };
  auto opened = co_await run_blocking(std::move(open));
  // The outer failure comes from run_blocking itself and is wrapped as a session error; the inner
  // one is the open's own error.
  if (!opened) co_return err(ZenohError::session(std::move(opened).error()));
  if (!*opened) co_return err(std::move(*opened).error());
  co_return Bus(std::move(**opened), std::make_shared<TaskList>(Runtime::instance().executor()));
}

Result<void, ZenohError> Bus::publish_now(std::string topic, std::string_view payload) const {
  return publishers_->for_topic(std::move(topic), session_).publish_now(payload);
}

asio::awaitable<Result<void, ZenohError>> Bus::close() {
  abort_handles();
  publishers_->clear();
  auto close = [session = session_] { return session.close_blocking(); };
  auto closed = co_await run_blocking(std::move(close));
  if (!closed) co_return err(ZenohError::session(std::move(closed).error()));
  co_return std::move(*closed);
}

void Bus::abort_handles() const {
  if (!tasks_) return;  // moved from
  auto held = tasks_->try_lock();
  if (!held) return;
  // The list is moved out and cleared under the lock, so each abort runs once even when another
  // copy aborts later.
  std::vector<UniqueJob> aborts = std::move(**held);
  (*held)->clear();
  for (UniqueJob& abort : aborts) abort();
}

Session Bus::into_session() && {
  // The move leaves this value without a task list, so only released aborts the tasks, when it is
  // destroyed on return.
  Bus released(std::move(*this));
  return released.session_;
}

}  // namespace velm::bus
