#include "bus/query_queue.hpp"

#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "bus/turned_away_queries.hpp"
#include "common/runtime.hpp"

namespace velm::bus {
namespace {

using QueryInbox = QueryQueue::QueryInbox;

// What the library's threads hand each query to.
struct Intake {
  std::shared_ptr<QueryInbox> inbox;
};

// On the library's threads: queue or turn away, never block, never throw. A full inbox first
// lets go of the queries whose queriers have stopped waiting.
extern "C" void query_trampoline(void* context, vz_query* raw) noexcept {
  try {
    const Intake& intake = *static_cast<Intake*>(context);
    const QueryHandle::Clock::time_point now = QueryHandle::Clock::now();
    std::vector<QueryHandle> expired;
    std::optional<QueryHandle> refused = intake.inbox->offer(
        QueryHandle(raw), {QueryQueue::kBound, QueryQueue::kByteBound},
        [now](const QueryHandle& queued) { return queued.expired_at(now); }, expired);
    for (QueryHandle& query : expired) TurnedAwayQueries::line().release(std::move(query));
    if (refused) TurnedAwayQueries::line().answer(std::move(*refused), busy_text(intake.inbox->queued()));
  } catch (...) {
    // Out of memory: the query is finalised unanswered rather than the process lost.
  }
}

extern "C" void query_sink_drop_trampoline(void* context) noexcept {
  auto* intake = static_cast<Intake*>(context);
  try {
    intake->inbox->end(false);
  } catch (...) {
  }
  delete intake;
}

}  // namespace

std::string busy_text(std::size_t waiting) { return fmt::format("server busy: {} queries waiting", waiting); }

QueryQueue::Declaration::~Declaration() {
  handle.reset();
  if (inbox) inbox->end(true);
}

Result<QueryQueue, ZenohError> QueryQueue::declare(const Session& session, const std::string& topic) {
  auto wakeup = std::make_shared<Wakeup>(Runtime::instance().executor());
  auto inbox = std::make_shared<QueryInbox>(wakeup);
  CallError error;
  vz_query_sink sink{new Intake{inbox}, &query_trampoline,
                     &query_sink_drop_trampoline};
  QueryableHandle declared(vz_queryable_declare_sink(session.get(), c_bytes(topic), topic.size(), sink, error.out()));
  if (!declared) return err(ZenohError::query(error.text()));
  std::unique_ptr<Declaration> declaration(new Declaration{std::move(declared), std::move(inbox)});
  return QueryQueue(session, std::move(declaration), std::move(wakeup));
}

asio::awaitable<std::optional<QueryHandle>> QueryQueue::next(Clock::time_point deadline) {
  for (;;) {
    // A wait woken by a query after its caller was cancelled must leave the query queued.
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    bool ended = false;
    if (std::optional<QueryHandle> query = poll(ended)) co_return query;
    if (ended || Clock::now() >= deadline) co_return std::nullopt;
    co_await wakeup_->wait(deadline);
  }
}

std::optional<QueryHandle> QueryQueue::poll(bool& ended) {
  ended = !declaration_ || wakeup_->interrupted();
  if (ended) return std::nullopt;
  std::optional<QueryHandle> query = declaration_->inbox->try_take();
  ended = !query && declaration_->inbox->ended();
  return query;
}

}  // namespace velm::bus
