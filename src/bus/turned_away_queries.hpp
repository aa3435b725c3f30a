// Queries let go of unserved: turned away (answered with the busy reply) or expired (only
// released). Both happen on the blocking pool, since a reply, and the final message a released
// query sends, may wait for room in the library's transmission queue (up to the library's
// time-out, after which it closes the link, when the peer stops reading), which neither a
// library thread nor a runtime worker may do. One drain at a time for the whole process,
// however many come: a peer that stops reading holds up one thread, not one per queryable,
// and the library's closing of its link waits for no line of others.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "bus/query_handle.hpp"

namespace velm::bus {

class TurnedAwayQueries {
 public:
  // The process's one line of them.
  static TurnedAwayQueries& line();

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
