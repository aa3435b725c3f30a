// A map from text keys to values that many tasks use at once: split into shards, each behind
// its own reader-writer lock, held only for the one map operation. The shard of a key mixes
// the key's hash with a seed drawn when the map is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velm::react {

template <class V>
class ConcurrentMap {
 public:
  static constexpr std::size_t kShards = 8;

  ConcurrentMap() : seed_(fresh_seed()) {}
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  // Stores the value under the key, replacing what was there.
  void insert_or_assign(std::string key, V value) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    shard.map.insert_or_assign(std::move(key), std::move(value));
  }

  // A copy of the value under the key.
  std::optional<V> get(std::string_view key) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    auto found = shard.map.find(key);
    if (found == shard.map.end()) return std::nullopt;
    return found->second;
  }

  bool contains(std::string_view key) const {
    const Shard& shard = shard_of(key);
    std::shared_lock lock(shard.mutex);
    return shard.map.find(key) != shard.map.end();
  }

  // Takes the value out; nothing when the key was absent.
  std::optional<V> remove(std::string_view key) { return remove_if(key, [](const V&) { return true; }); }

  // Takes the value out only when it still satisfies the test, which runs under the lock.
  template <class Test>
  std::optional<V> remove_if(std::string_view key, Test test) {
    Shard& shard = shard_of(key);
    std::unique_lock lock(shard.mutex);
    auto found = shard.map.find(key);
    if (found == shard.map.end() || !test(found->second)) return std::nullopt;
    std::optional<V> taken(std::move(found->second));
    shard.map.erase(found);
    return taken;
  }

  std::size_t size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards_) {
      std::shared_lock lock(shard.mutex);
      total += shard.map.size();
    }
    return total;
  }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<std::string, V, KeyHash, std::equal_to<>> map;
  };

  static std::uint64_t fresh_seed() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator();
  }

  std::size_t index_of(std::string_view key) const noexcept {
    std::uint64_t h = KeyHash{}(key) ^ seed_;
    h *= 0x9E3779B97F4A7C15ULL;  // spreads the seeded hash over the high bits
    return static_cast<std::size_t>(h >> 61) % kShards;
  }
  Shard& shard_of(std::string_view key) noexcept { return shards_[index_of(key)]; }
  const Shard& shard_of(std::string_view key) const noexcept { return shards_[index_of(key)]; }

  std::array<Shard, kShards> shards_;
  std::uint64_t seed_;
};

}  // namespace velm::react
