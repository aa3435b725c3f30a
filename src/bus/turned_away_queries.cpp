/*
 * Queries let go of unserved are handed to one drain on the blocking pool. Answer and release
 * strip each query's body before add queues it. The first add that finds no drain running submits
 * one. That drain takes whole batches until the queue is empty and sends the busy reply only for
 * entries that carry text.
 */
#include "bus/turned_away_queries.hpp"

#include <utility>

#include "bus/serving.hpp"
#include "common/runtime.hpp"

namespace velm::bus {

TurnedAwayQueries& TurnedAwayQueries::line() {
  static auto* const line = new TurnedAwayQueries();  // used from library threads until the process ends
  return *line;
}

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
    // Only the add that flips draining_ from false submits a drain; later adds rely on the running
    // drain to find their entry at its next look.
    if (std::exchange(draining_, true)) return;
  }
  try {
    Runtime::instance().blocking().submit([this] { drain(); });
  } catch (...) {
    // No thread could take it: the next query turned away tries again.
    std::lock_guard lock(mutex_);
    draining_ = false;
  }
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
