// Native threads that run Python code (callbacks, handlers) enter through a PythonEntry.
// At exit Python waits, before finalisation starts, for the entries under way and lets no
// new one begin: finalisation ends a thread that takes the lock back mid-call, and a thread
// ended inside native frames that catch everything aborts the process.
#pragma once

namespace velm::py_bridge {

class PythonEntry {
 public:
  PythonEntry();
  ~PythonEntry();
  PythonEntry(const PythonEntry&) = delete;
  PythonEntry& operator=(const PythonEntry&) = delete;

  // False once the program is exiting: the caller must not take the interpreter lock.
  bool allowed() const;
};

// Registers the exit wait with atexit the first time, and after it the ending of the child
// process groups still running (shell commands, MCP servers); needs the interpreter lock.
void register_exit_handlers_once();

}  // namespace velm::py_bridge
