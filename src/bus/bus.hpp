// The system's hold on one Zenoh session. Copies share the session and the list of the
// bus's background tasks; releasing any copy aborts those tasks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "bus/bus_config.hpp"
#include "bus/publisher_cache.hpp"
#include "bus/session.hpp"
#include "bus/zenoh_error.hpp"
#include "common/async_mutex.hpp"
#include "common/result.hpp"
#include "common/unique_function.hpp"

namespace velm::bus {

class Bus {
 public:
  // Opens the session described by the configuration on the blocking pool.
  static asio::awaitable<Result<Bus, ZenohError>> create(BusConfig config);

  Bus(const Bus&) = default;
  Bus(Bus&&) noexcept = default;
  Bus& operator=(const Bus&) = delete;
  Bus& operator=(Bus&&) = delete;
  ~Bus() { abort_handles(); }

  // Publishes one text through the bus's publisher for the topic.
  asio::awaitable<Result<void, ZenohError>> publish(std::string topic, std::string payload) const {
    co_return publish_now(std::move(topic), payload);
  }
  // The same, done at once: it waits for nothing but the library's transmission queue.
  Result<void, ZenohError> publish_now(std::string topic, std::string_view payload) const;

  // Aborts the tasks, then closes the session; the library's outcome of the close.
  asio::awaitable<Result<void, ZenohError>> close();

  // Never waits: when someone else holds the task list, it is left alone. Otherwise each
  // task is asked to stop, in list order, and the list is emptied. Nothing adds tasks yet;
  // the list is where bus-owned background work will be kept.
  void abort_handles() const;

  const Session& session() const noexcept { return session_; }
  // A share of the session; this value is released, so its tasks are aborted.
  Session into_session() &&;

 private:
  using TaskList = AsyncMutex<std::vector<UniqueJob>>;

  Bus(Session session, std::shared_ptr<TaskList> tasks)
      : session_(std::move(session)), tasks_(std::move(tasks)), publishers_(std::make_shared<PublisherCache>()) {}

  Session session_;
  std::shared_ptr<TaskList> tasks_;
  std::shared_ptr<PublisherCache> publishers_;
};

}  // namespace velm::bus
