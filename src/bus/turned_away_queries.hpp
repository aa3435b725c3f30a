// Queries a queryable lets go of on the library's threads: turned away (answered with the busy
// reply) or expired (only released). Both happen on the runtime, since a reply, and the final
// message a released query sends, may wait for room in the library's transmission queue,
// which a library thread must never do. One drain at a time, however many come: a flood
// leaves one job on the runtime, not one per query.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bus/query_handle.hpp"

namespace velm::bus {

class TurnedAwayQueries : public std::enable_shared_from_this<TurnedAwayQueries> {
 public:
  // From any thread, without waiting: the query keeps only what its answer needs.
  void answer(QueryHandle query, std::string busy_text);
  void release(QueryHandle query);

 private:
  struct Entry {
    QueryHandle query;
    std::optional<std::string> busy_text;  // none: released unanswered
  };

  void add(Entry entry);
  void drain();

  std::mutex mutex_;
  std::deque<Entry> entries_;
  bool draining_ = false;
};

}  // namespace velm::bus
