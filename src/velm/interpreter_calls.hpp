// Python calls that native threads make on their own (serving handlers), counted so that the
// interpreter's exit can wait for them. A thread that takes the interpreter lock once
// finalisation has begun is ended on the spot, which inside a coroutine aborts the process; so
// at exit no new call begins, and Python waits briefly for those under way.
#pragma once

namespace velm::py_bridge {

class InterpreterCall {
 public:
  // Registers the exit wait on first use; the interpreter lock is held.
  static void prepare();

  InterpreterCall();
  InterpreterCall(const InterpreterCall&) = delete;
  InterpreterCall& operator=(const InterpreterCall&) = delete;
  ~InterpreterCall();

  // False once the interpreter is on its way out: the call must not be made.
  bool allowed() const noexcept { return allowed_; }

 private:
  bool allowed_;
};

}  // namespace velm::py_bridge
