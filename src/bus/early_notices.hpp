// Cancel notices of streams whose queries have not come yet, each id once. A notice may
// overtake its query; when room runs short the oldest ones go first.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velm::bus {

class EarlyNotices {
 public:
  // Keeps the id unless it is kept already, then lets go of the oldest ones beyond `room`;
  // those are handed back.
  std::vector<std::string> remember(std::string stream_id, std::size_t room);
  // True, with the id forgotten, when it was kept.
  bool take(std::string_view stream_id);

 private:
  std::list<std::string> order_;  // oldest first
  std::unordered_map<std::string_view, std::list<std::string>::iterator> kept_;  // keys view order_'s ids
};

}  // namespace velm::bus
