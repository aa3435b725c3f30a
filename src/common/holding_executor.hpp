// An executor for a task that answers for the blocking work it starts, also work that runs on
// after the task stopped waiting for it: each blocking-pool job that a task on this executor
// starts keeps the task's hold until the job ends (see run_blocking), so whoever made the hold
// learns, by its last release, that no such work is left. The executor keeps the hold weakly:
// a copy of it that outlives the task (in a timer, say) keeps nothing. Work the task moves onto
// a strand made around its executor keeps the hold too (see hold_of).
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/strand.hpp>

namespace velm {

namespace asio = boost::asio;

using WorkHold = std::shared_ptr<void>;

class HoldingExecutor {
 public:
  HoldingExecutor(asio::any_io_executor inner, std::weak_ptr<void> hold) noexcept
      : inner_(std::move(inner)), hold_(std::move(hold)) {}

  template <class F>
  void execute(F&& f) const {
    inner_.execute(std::forward<F>(f));
  }

  template <class Property>
    requires asio::can_query<const asio::any_io_executor&, Property>::value
  decltype(auto) query(const Property& property) const {
    return asio::query(inner_, property);
  }

  template <class Property>
    requires asio::can_require<const asio::any_io_executor&, Property>::value
  HoldingExecutor require(const Property& property) const {
    return HoldingExecutor(asio::require(inner_, property), hold_);
  }

  template <class Property>
    requires asio::can_prefer<const asio::any_io_executor&, Property>::value
  HoldingExecutor prefer(const Property& property) const {
    return HoldingExecutor(asio::prefer(inner_, property), hold_);
  }

  friend bool operator==(const HoldingExecutor& a, const HoldingExecutor& b) noexcept {
    return a.inner_ == b.inner_ && !a.hold_.owner_before(b.hold_) && !b.hold_.owner_before(a.hold_);
  }

  // The hold while its task's maker keeps it; none after.
  WorkHold hold() const noexcept { return hold_.lock(); }
  // What runs the task's work.
  const asio::any_io_executor& inner() const noexcept { return inner_; }

 private:
  asio::any_io_executor inner_;
  std::weak_ptr<void> hold_;
};

// The hold of a task running on the executor, or on a strand made around it (a run serializes
// its steps so); none for a task on any other executor.
inline WorkHold hold_of(const asio::any_io_executor& executor) noexcept {
  if (const auto* holding = executor.target<HoldingExecutor>()) return holding->hold();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return hold_of(strand->get_inner_executor());
  }
  return nullptr;
}

}  // namespace velm
