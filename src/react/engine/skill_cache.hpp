// Skills already loaded by the "load_skill" tool, kept for a time so that a repeated load is
// answered without running the tool again; and the definition of that tool as the model sees
// it. Copies of a cache share its entries.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "react/engine/clock.hpp"
#include "react/engine/concurrent_map.hpp"
#include "react/engine/llm_tool.hpp"

namespace velm::react {

struct CachedSkill {
  std::string instructions;
  std::string skill_dir;
  Clock::TimePoint cached_at;
};

class SkillCache {
 public:
  static constexpr std::chrono::seconds kDefaultTtl{300};

  explicit SkillCache(Clock::Duration ttl = kDefaultTtl, std::shared_ptr<const Clock> clock = steady_clock());

  // The fresh entry under the name; an expired one is dropped.
  std::shared_ptr<const CachedSkill> get(std::string_view name) const;
  // The fresh entry under the name, untouched; else stores the given texts now.
  std::shared_ptr<const CachedSkill> get_or_insert(std::string_view name, std::string instructions,
                                                   std::string skill_dir) const;

  Clock::Duration ttl() const { return ttl_; }

 private:
  using Entry = std::shared_ptr<const CachedSkill>;

  Entry fresh_or_drop(std::string_view name) const;

  std::shared_ptr<ConcurrentMap<Entry>> entries_;
  Clock::Duration ttl_;
  std::shared_ptr<const Clock> clock_;
};

// The "name" argument of a "load_skill" call when it is a text, else the empty text.
std::string requested_skill_name(const Json& args);

// The "load_skill" definition both loops add to a run's context.
LlmTool load_skill_tool();

}  // namespace velm::react
