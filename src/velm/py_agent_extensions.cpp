#include "velm/py_agent_extensions.hpp"

#include <string>
#include <utility>

#include "agent/skills/skill_loader.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_agent_plugin.hpp"
#include "velm/py_args.hpp"
#include "velm/py_hook_registry.hpp"

namespace velm::py_bridge {
namespace {

struct SkillsDirError {
  std::string text;  // "IO error: {}", or why the agent refused a skill
  std::string display() const { return text; }
};

// The directory is read on the blocking pool without the agent's lock; its skills then take the
// place of those read from it before, under the lock, all or none.
asio::awaitable<Result<void, SkillsDirError>> add_skills_dir(std::shared_ptr<LockedAgent> shared, std::string dir) {
  auto read = [dir] {
    return std::pair{agent::skills::skill_folder_key(dir), agent::skills::load_skills_dir(dir)};
  };
  auto loaded = co_await run_blocking(std::move(read));
  if (!loaded) co_return err(SkillsDirError{std::move(loaded).error()});
  const std::string& folder = loaded->first;
  auto& skills = loaded->second;
  if (!skills) co_return err(SkillsDirError{skills.error().display()});
  std::lock_guard lock(shared->mutex);
  if (auto added = shared->agent.register_skills(folder, std::move(*skills)); !added) {
    co_return err(SkillsDirError{added.error().display()});
  }
  shared->agent.set_skills_dir(std::move(dir));
  co_return Result<void, SkillsDirError>{};
}

}  // namespace

void register_hook(const PyAgent& self, py::handle event, py::handle callback) {
  // The event is read outside the lock: reading it may run Python code.
  const agent::HookRegistry hooks = self.with_agent([](const agent::Agent& a) { return a.hooks(); });
  register_python_hook(hooks, event, callback);
}

void register_plugin(const PyAgent& self, py::handle plugin) {
  auto native = require_plugin(plugin, "plugin");
  self.with_agent([&](const agent::Agent& a) { a.plugins().register_plugin(std::move(native)); });
}

py::object register_skills_from_dir(const PyAgent& self, py::handle dir_path) {
  return to_asyncio(add_skills_dir(self.shared, require_str(dir_path, "dir_path")),
                    [](Result<void, SkillsDirError> added) -> py::object {
                      if (!added) to_py_runtime_error(added.error()).raise();
                      return py::none();
                    });
}

}  // namespace velm::py_bridge
