// The one way native code calls user Python code: tools, Queryable and Callable handlers, hooks,
// plugins and subscriber callbacks all enter here. A call goes through the exit guard, so none
// begins once the program is exiting, and runs on a blocking-pool thread, never on a runtime
// worker: a callback that blocks holds up no other task, and a time-out can give it up. A
// coroutine the callback returns is run there to its end under asyncio.run, whatever the kind.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/runtime.hpp"
#include "velm/py_error.hpp"
#include "velm/python_entry.hpp"

namespace velm::py_bridge {

namespace asio = boost::asio;

using PyOutcome = Result<PyRef, PyError>;

// Why a call was refused: no Python runs once the program is exiting.
inline constexpr std::string_view kInterpreterExiting = "the interpreter is shutting down";

// A Python object that native tasks share and drop without the lock; made with the lock held.
using SharedPyRef = std::shared_ptr<const PyRef>;
SharedPyRef share_with_tasks(PyRef object);

// The lock held for a callback. Once the interpreter is finalising, Python ends a native thread
// that wants the lock back (a callback that outlasted the wait at exit): the thread unwinds
// through here without the lock, and giving back a lock it does not hold aborts the process, so
// the hold is then left as it is. The process is ending.
class CallbackLock {
 public:
  CallbackLock() : gil_(std::make_unique<Gil>()) {}
  ~CallbackLock();
  CallbackLock(const CallbackLock&) = delete;
  CallbackLock& operator=(const CallbackLock&) = delete;

 private:
  std::unique_ptr<Gil> gil_;
};

// On a thread that may block, never a runtime worker: runs fn with the lock held, inside the exit
// guard; refused with kInterpreterExiting once the program is exiting.
template <class F, class T = std::invoke_result_t<F&>>
Result<T, std::string> enter_python(F&& fn) {
  const PythonEntry entry;
  if (!entry.allowed()) return err(std::string(kInterpreterExiting));
  const CallbackLock lock;
  if constexpr (std::is_void_v<T>) {
    fn();
    return {};
  } else {
    return fn();
  }
}

// Lock held: the callback's result (the result of calling it), or what an awaitable result gives
// when run to its end under asyncio.run. Throws the Python error of either.
PyRef awaited(py::object result);

// Lock held: call() calls the user's function and returns its result; an exception on the way is
// the outcome's error.
template <class Call>
PyOutcome call_and_await(Call& call) {
  try {
    return awaited(call());
  } catch (...) {
    return err(PyError::from_current_exception());
  }
}

namespace detail {
// A read that gives Result<U, std::string> shares its error with the refusal.
template <class T>
struct CallResult {
  using type = Result<T, std::string>;
};
template <class U>
struct CallResult<Result<U, std::string>> {
  using type = Result<U, std::string>;
};
}  // namespace detail

// From a native task: on the blocking pool, within enter_python, call() calls the user's function
// and read(outcome) turns what it gave into the caller's value, both with the lock held, so nothing
// of Python outlives the call; read must not throw. When the awaiting task is cancelled (a time-out,
// say) the call is given up: it runs on and its result is dropped.
template <class Call, class Read, class T = std::invoke_result_t<Read&, PyOutcome>>
asio::awaitable<typename detail::CallResult<T>::type> call_python(Call call, Read read) {
  auto job = [call = std::move(call), read = std::move(read)]() mutable {
    return enter_python([&] { return read(call_and_await(call)); });
  };
  auto running = run_blocking(std::move(job), BlockingPool::Kind::Callback);
  BlockingOutcome<Result<T, std::string>> outcome = co_await std::move(running);
  if (!outcome) co_return err(std::move(outcome).error());
  if (!*outcome) co_return err(std::move(*outcome).error());
  co_return std::move(**outcome);
}

// Lock held: the str a handler gave, as text; errors as "TypeName: message".
Result<std::string, std::string> read_str(PyOutcome outcome);

}  // namespace velm::py_bridge
