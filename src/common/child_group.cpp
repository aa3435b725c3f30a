#include "common/child_group.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace velm {

namespace {

// The leaders of the groups not yet ended, each with the process that started it: a process
// forked from ours inherits the table and its exit handler, and ends none of our groups.
struct LiveGroups {
  std::mutex mutex;
  std::unordered_map<pid_t, pid_t> starter_of;
};

LiveGroups& live_groups() {
  static auto* const groups = new LiveGroups;  // never destroyed: threads may end groups during the exit
  return *groups;
}

}  // namespace

void end_child_groups() {
  LiveGroups& groups = live_groups();
  std::lock_guard lock(groups.mutex);
  const pid_t self = ::getpid();
  for (auto it = groups.starter_of.begin(); it != groups.starter_of.end();) {
    if (it->second != self) {
      ++it;
      continue;
    }
    kill_child_group(it->first);
    it = groups.starter_of.erase(it);
  }
}

void kill_child_group(pid_t leader) { ::kill(-leader, SIGKILL); }

ChildGroup::ChildGroup(pid_t leader) : leader_(leader) {
  [[maybe_unused]] static const bool at_exit = std::atexit(&end_child_groups) == 0;
  LiveGroups& groups = live_groups();
  std::lock_guard lock(groups.mutex);
  groups.starter_of[leader_] = ::getpid();
}

ChildGroup::~ChildGroup() { end(); }

void ChildGroup::end() {
  LiveGroups& groups = live_groups();
  std::lock_guard lock(groups.mutex);
  // Once ended, the leader may be reaped and its id taken by another process.
  if (groups.starter_of.erase(leader_) > 0) kill_child_group(leader_);
}

}  // namespace velm
