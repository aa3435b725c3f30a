// The publishers behind Bus::publish: one per topic, declared once and kept. Bounded, so a
// program that publishes on ever new topics does not keep a declaration for each of them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

#include "bus/publisher.hpp"

namespace velm::bus {

class PublisherCache {
 public:
  static constexpr std::size_t kMaxTopics = 256;

  Publisher for_topic(std::string topic, const Session& session) {
    std::lock_guard lock(mutex_);
    if (auto found = publishers_.find(topic); found != publishers_.end()) return found->second;
    if (publishers_.size() >= kMaxTopics) publishers_.clear();
    Publisher made(topic, session);
    publishers_.emplace(std::move(topic), made);
    return made;
  }

  // Undeclares them all; later publishes declare afresh.
  void clear() {
    std::unordered_map<std::string, Publisher> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(publishers_);
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Publisher> publishers_;
};

}  // namespace velm::bus
