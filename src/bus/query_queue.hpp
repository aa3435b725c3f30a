// Where a queryable's queries wait for their server. The library hands each query over on its
// own thread, which never waits: a query that finds kBound others waiting, or that would bring
// the bytes waiting past kByteBound, is answered with "server busy: {n} queries waiting" and goes
// no further. Before that, a full queue lets go of the queries whose queriers have stopped waiting.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bus/c_interop.hpp"
#include "bus/inbox.hpp"
#include "bus/query_handle.hpp"
#include "bus/session.hpp"
#include "bus/wakeup.hpp"
#include "bus/zenoh_error.hpp"
#include "common/result.hpp"

namespace velm::bus {

class QueryQueue {
 public:
  using Clock = Wakeup::Clock;
  using QueryInbox = Inbox<QueryHandle>;

  static constexpr std::size_t kBound = 256;
  // Payloads, attachments and selectors together; a query alone is always taken, however large.
  static constexpr std::size_t kByteBound = std::size_t{64} << 20;

  // Declares a queryable on the topic whose queries wait here and wake the runtime.
  static Result<QueryQueue, ZenohError> declare(const Session& session, const std::string& topic);

  // The next query in arrival order; nothing once the queryable is gone, after the wake-up's
  // interrupt(), or when the deadline passes first. A queued query wins over a deadline
  // already passed.
  asio::awaitable<std::optional<QueryHandle>> next(Clock::time_point deadline = Clock::time_point::max());

  // One look without waiting: a query, or nothing, with `ended` set when none will come.
  std::optional<QueryHandle> poll(bool& ended);

  // Told after every arrival; its interrupt() ends the current and every later wait with
  // nothing, from any thread.
  const std::shared_ptr<Wakeup>& wakeup() const noexcept { return wakeup_; }
  // The session the queryable is declared on.
  const Session& session() const noexcept { return session_; }
  // Where the queries wait, to be looked through from any thread while the queryable lasts.
  std::weak_ptr<QueryInbox> waiting() const { return declaration_ ? declaration_->inbox : nullptr; }

 private:
  // Undeclares the queryable, then drops the queries still waiting, which finalises them.
  struct Declaration {
    QueryableHandle handle;
    std::shared_ptr<QueryInbox> inbox;
    ~Declaration();
  };

  QueryQueue(Session session, std::unique_ptr<Declaration> declaration, std::shared_ptr<Wakeup> wakeup)
      : session_(std::move(session)), declaration_(std::move(declaration)), wakeup_(std::move(wakeup)) {}

  Session session_;
  std::unique_ptr<Declaration> declaration_;
  std::shared_ptr<Wakeup> wakeup_;
};

// The error reply's text for a query turned away while `waiting` others wait.
std::string busy_text(std::size_t waiting);

}  // namespace velm::bus
