#include "bus/turned_away_queries.hpp"

#include <utility>

#include <boost/asio/post.hpp>

#include "bus/serving.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

void TurnedAwayQueries::answer(QueryHandle query, std::string busy_text) {
  query.release_body();
  add(Entry{std::move(query), std::move(busy_text)});
}

void TurnedAwayQueries::release(QueryHandle query) {
  query.release_body();
  add(Entry{std::move(query), std::nullopt});
}

void TurnedAwayQueries::add(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    if (std::exchange(draining_, true)) return;
  }
  asio::post(Runtime::instance().executor(), [self = shared_from_this()] { self->drain(); });
}

void TurnedAwayQueries::drain() {
  for (;;) {
    std::deque<Entry> batch;
    {
      std::lock_guard lock(mutex_);
      if (entries_.empty()) {
        draining_ = false;
        return;
      }
      batch.swap(entries_);
    }
    for (Entry& entry : batch) {
      if (entry.busy_text) (void)send_error_reply(entry.query, *entry.busy_text);
    }
  }
}

}  // namespace velm::bus
