/*
 * Keeps loaded skills in a shared concurrent map keyed by name, each stored with the clock time it
 * was cached. Both lookups go through fresh_or_drop, which removes an entry once its age reaches
 * the time to live. An expired skill therefore reads as absent, and the next get_or_insert stores
 * new texts. This file also reads the skill name from load_skill arguments and defines that tool.
 */
#include "react/engine/skill_cache.hpp"

namespace velm::react {

SkillCache::SkillCache(Clock::Duration ttl, std::shared_ptr<const Clock> clock)
    : entries_(std::make_shared<ConcurrentMap<Entry>>()), ttl_(ttl), clock_(std::move(clock)) {}

SkillCache::Entry SkillCache::fresh_or_drop(std::string_view name) const {
  Entry entry = entries_->get(name).value_or(nullptr);
  // Fresh means younger than the ttl: with a ttl of 300 s, an entry cached exactly 300 s ago is
  // already dropped.
  if (!entry || clock_->elapsed_since(entry->cached_at) < ttl_) return entry;
  // Only this expired entry goes; one stored meanwhile by another caller stays.
  entries_->remove_if(name, [&](const Entry& current) { return current == entry; });
  return nullptr;
}

std::shared_ptr<const CachedSkill> SkillCache::get(std::string_view name) const { return fresh_or_drop(name); }

std::shared_ptr<const CachedSkill> SkillCache::get_or_insert(std::string_view name, std::string instructions,
                                                             std::string skill_dir) const {
  if (Entry fresh = fresh_or_drop(name)) return fresh;
  auto stored = std::make_shared<const CachedSkill>(
      CachedSkill{std::move(instructions), std::move(skill_dir), clock_->now()});
  // Overwrites anything another caller stored under the name since the freshness check.
  entries_->insert_or_assign(std::string(name), stored);
  return stored;
}

std::string requested_skill_name(const Json& args) {
  if (!args.is_object()) return {};
  auto found = args.find("name");
  // Missing, non-text or non-object input gives the empty text; for example {"name": 5} gives "".
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

LlmTool load_skill_tool() {
  return {"load_skill",
          "Load skill instructions by name. Returns the skill's instructions which you should use to answer the "
          "user's question.",
          Json{{"type", "object"},
               {"properties", {{"name", {{"type", "string"}, {"description", "Name of the skill to load"}}}}},
               {"required", Json::array({"name"})}}};
}

}  // namespace velm::react
