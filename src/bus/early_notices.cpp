/*
 * Keeps ids in a list in arrival order, with a map keyed by views of the list's own strings. List
 * nodes never move, so each view stays valid until its node is erased.
 */
#include "bus/early_notices.hpp"

namespace velm::bus {

std::vector<std::string> EarlyNotices::remember(std::string stream_id, std::size_t room) {
  if (!kept_.contains(stream_id)) {
    order_.push_back(std::move(stream_id));
    kept_.emplace(order_.back(), std::prev(order_.end()));
  }
  std::vector<std::string> let_go;
  while (order_.size() > room) {
    kept_.erase(order_.front());
    let_go.push_back(std::move(order_.front()));
    order_.pop_front();
  }
  return let_go;
}

bool EarlyNotices::take(std::string_view stream_id) {
  auto found = kept_.find(stream_id);
  if (found == kept_.end()) return false;
  const auto kept = found->second;
  // The map entry goes first, while the string its key views still exists.
  kept_.erase(found);
  order_.erase(kept);
  return true;
}

}  // namespace velm::bus
