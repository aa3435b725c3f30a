// The process group a child leads, so that everything it starts ends with it. A group still
// running when the program ends normally (its exit handlers run) is ended then; a program killed
// by a signal ends none.
#pragma once

#include <sys/types.h>

namespace velm {

// Sends SIGKILL to every process in the group led by `leader`. The id names that group for sure
// only until the leader is reaped.
void kill_child_group(pid_t leader);

// Ends every group this process started that is still running, as its exit handler does; for
// an end that runs no exit handler, such as Python's after an uncaught KeyboardInterrupt (it
// finalises, then ends itself with SIGINT).
void end_child_groups();

class ChildGroup {
 public:
  // The leader must already lead its group (see FreshProcessGroup) and not yet be reaped.
  explicit ChildGroup(pid_t leader);
  ~ChildGroup();  // ends the group
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Kills the group the first time, from any thread; to be called before the leader is reaped.
  void end();

 private:
  pid_t leader_;
};

}  // namespace velm
