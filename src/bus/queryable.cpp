/*
 * Declares a queryable and starts serving it in one of two ways. When a stream or blocking handler
 * is set, the query queue goes to a pool serving. Otherwise serve_queries runs on a fresh strand,
 * with a cancellation signal kept for later. The wrapper holds the queue only between init and
 * run.
 */
#include "bus/queryable.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

#include "bus/serving.hpp"
#include "bus/pool_serving.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

// The moved-from wrapper ends up without a task, pool serving or running flag, so its destructor
// stops nothing.
QueryableWrapper::QueryableWrapper(QueryableWrapper&& other) noexcept
    : topic_(std::move(other.topic_)),
      queryable_(std::exchange(other.queryable_, std::nullopt)),
      handler_(std::move(other.handler_)),
      blocking_handler_(std::move(other.blocking_handler_)),
      stream_handler_(std::move(other.stream_handler_)),
      task_(std::exchange(other.task_, std::nullopt)),
      pool_serving_(std::move(other.pool_serving_)),
      running_(other.running_.exchange(false)) {}

// Interrupting the wakeup first makes the task's next wait return nothing at once. The terminal
// cancel is posted so that it is emitted on the task's own strand.
QueryableWrapper::~QueryableWrapper() {
  queryable_.reset();
  handler_ = nullptr;
  blocking_handler_ = nullptr;
  running_.store(false);
  if (task_) {
    task_->queries->interrupt();  // no query is taken from now on
    asio::post(task_->strand, [cancel = task_->cancel] { cancel->emit(asio::cancellation_type::terminal); });
  }
  if (pool_serving_) pool_serving_->stop();
}

Result<QueryQueue, ZenohError> declare_queryable(const Session& session, const std::string& topic) {
  return QueryQueue::declare(session, topic);
}

Result<void, ZenohError> QueryableWrapper::init(const Session& session) {
  auto declared = declare_queryable(session, topic_);
  if (!declared) return err(std::move(declared).error());
  queryable_.emplace(std::move(*declared));
  return {};
}

Result<void, ZenohError> QueryableWrapper::run() {
  if (!queryable_) return err(ZenohError::not_connected());
  QueryQueue queries = std::move(*queryable_);
  queryable_.reset();
  // The queue moved out above is destroyed on this return, undeclaring it.
  if (running_.exchange(true)) return err(ZenohError::already_started());  // the queryable taken goes with it
  if (stream_handler_ || blocking_handler_) {
    // A stream handler wins over a blocking one; exchange leaves the chosen member empty.
    PoolHandler handler = stream_handler_ ? PoolHandler(std::exchange(stream_handler_, nullptr))
                                          : PoolHandler(std::exchange(blocking_handler_, nullptr));
    pool_serving_ = PoolServing::start(topic_, std::move(queries), std::move(handler));
    return {};
  }
  auto cancel = std::make_shared<asio::cancellation_signal>();
  auto strand = Runtime::instance().make_strand();
  std::shared_ptr<Wakeup> wakeup = queries.wakeup();
  asio::co_spawn(strand,
                 serve_queries(topic_, std::move(queries), std::exchange(handler_, nullptr)),
                 asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  task_.emplace(ServingTask{strand, std::move(cancel), std::move(wakeup)});  // a handle held before is released, its task left running
  return {};
}

Result<void, ZenohError> Callable::init_and_run() {
  if (started_) return err(ZenohError::already_started());
  // started_ is set only after both steps succeed, so a failed declaration can be retried.
  if (auto declared = wrapper_.init(session_); !declared) return declared;
  if (auto serving = wrapper_.run(); !serving) return serving;
  started_ = true;
  return {};
}

}  // namespace velm::bus
