// The one way native code calls user Python code: tools, Queryable and Callable handlers, hooks,
// plugins and subscriber callbacks all enter here. A call goes through the exit guard, so none
// begins once the program is exiting, and runs on a blocking-pool thread, never on a runtime
// worker: a callback that blocks holds up no other task, and a time-out can give it up. A
// coroutine the callback returns is run there to its end under asyncio.run, whatever the kind.
#pragma once

#include <cxxabi.h>

#include <array>
#include <concepts>
#include <cstddef>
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

// A call of user code made ready with the lock held: the function and its arguments, held as
// PyRefs, as is what it returns. A thread that finalisation ends in the middle of the call (one
// that outlasted the wait at exit and asks for the lock back) unwinds through here without the
// lock; a PyRef then leaves its object as it is, where a py::object would free it under the
// collector running on the finalising thread. So the arguments are made, and their temporaries
// dropped, before the call starts, and nothing of Python but PyRefs spans it.
class PyCall {
 public:
  static constexpr std::size_t kMaxArgs = 2;

  template <class... Args>
    requires(sizeof...(Args) <= kMaxArgs)
  explicit PyCall(py::object function, Args&&... args)
      : function_(held(std::move(function))), args_{held(std::forward<Args>(args))...}, count_(sizeof...(Args)) {}

  // Lock held: what the function returns; throws its Python error.
  PyRef operator()() const;

 private:
  static PyRef held(py::object object) { return PyRef::steal(std::move(object)); }
  static PyRef held(PyRef object) { return object; }

  PyRef function_;
  std::array<PyRef, kMaxArgs> args_;
  std::size_t count_;
};

// Lock held: the callback's result, or what an awaitable result gives when run to its end under
// asyncio.run. Throws the Python error of either.
PyRef awaited(PyRef result);

// Lock held: prepare() names the user's function and its arguments; the outcome is what the call
// gave, or the Python error on the way. A thread being ended goes on unwinding.
template <class Prepare>
  requires std::same_as<std::invoke_result_t<Prepare&>, PyCall>
PyOutcome call_and_await(Prepare& prepare) {
  try {
    return awaited(prepare()());
  } catch (const abi::__forced_unwind&) {
    throw;  // swallowing it aborts the process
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

// call_python's call on this thread, one of the blocking pool's that took the work already.
template <class Call, class Read, class T = std::invoke_result_t<Read&, PyOutcome>>
typename detail::CallResult<T>::type call_python_here(Call& call, Read& read) {
  Result<T, std::string> outcome = enter_python([&] { return read(call_and_await(call)); });
  if (!outcome) return err(std::move(outcome).error());
  return std::move(*outcome);
}

// From a native task: on the blocking pool, within enter_python, the user's function that call()
// makes ready is called and read(outcome) turns what it gave into the caller's value, both with
// the lock held, so nothing of Python outlives the call; read must not throw. When the awaiting
// task is cancelled (a time-out, say) the call is given up: one still waiting for a thread never
// starts; one under way runs on and its result is dropped.
template <class Call, class Read, class T = std::invoke_result_t<Read&, PyOutcome>>
asio::awaitable<typename detail::CallResult<T>::type> call_python(Call call, Read read) {
  auto job = [call = std::move(call), read = std::move(read)]() mutable { return call_python_here(call, read); };
  auto running = run_blocking(std::move(job), BlockingPool::Kind::Callback);
  BlockingOutcome<typename detail::CallResult<T>::type> outcome = co_await std::move(running);
  if (!outcome) co_return err(std::move(outcome).error());
  co_return std::move(*outcome);
}

// Lock held: the str a handler gave, as text; errors as "TypeName: message".
Result<std::string, std::string> read_str(PyOutcome outcome);

}  // namespace velm::py_bridge
