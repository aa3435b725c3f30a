/*
 * Exposes a queryable endpoint to Python as Callable, whose methods all return asyncio awaitables
 * driven by the native runtime. create waits for a session from the bus, stores the uri and
 * handler in a wrapper and puts it behind an async mutex. start, run, run_json and is_started each
 * take that mutex before touching the wrapper, so a start and a handler swap never interleave.
 * Outcomes come back to Python as None, a bool, or a RuntimeError carrying the native error's
 * display text.
 */
#include "velm/py_callable.hpp"

#include <memory>
#include <string>

#include "bus/queryable.hpp"
#include "common/async_mutex.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/registration.hpp"
#include "velm/serving_handlers.hpp"

namespace velm::py_bridge {
namespace {

using bus::Callable;
using bus::ZenohError;
using LockedCallable = AsyncMutex<Callable>;

// Declared only when it starts, so a bad uri shows there and the start may be repeated.
struct PyCallable {
  std::shared_ptr<LockedCallable> callable;
};

// Waits for the bus's session before building anything; the wrapper only records the uri and
// handler here. The mutex is bound to the runtime's executor, so its lock is awaited there.
asio::awaitable<std::shared_ptr<LockedCallable>> make_callable(std::shared_ptr<LockedBus> shared, std::string uri,
                                                               ServingHandler handler) {
  auto sessioning = session_from_bus(std::move(shared));
  bus::Session session = co_await std::move(sessioning);
  bus::QueryableWrapper wrapper(std::move(uri));
  install(wrapper, std::move(handler));
  co_return std::make_shared<LockedCallable>(Runtime::instance().executor(), std::move(wrapper), std::move(session));
}

asio::awaitable<Result<void, ZenohError>> start(std::shared_ptr<LockedCallable> shared) {
  auto locking = shared->lock();
  auto guard = co_await std::move(locking);
  co_return guard->init_and_run();
}

// A start that fails at the declaration keeps the new handler.
asio::awaitable<Result<void, ZenohError>> install_and_start(std::shared_ptr<LockedCallable> shared,
                                                            ServingHandler handler) {
  auto locking = shared->lock();
  auto guard = co_await std::move(locking);
  // A running callable refuses a new handler with an already-started error rather than swapping it
  // under live queries. The check and the start happen under one lock, so two concurrent run calls
  // cannot both pass it.
  if (guard->wrapper().running()) co_return err(ZenohError::already_started());
  install(guard->wrapper(), std::move(handler));
  co_return guard->init_and_run();
}

asio::awaitable<bool> started(std::shared_ptr<LockedCallable> shared) {
  auto locking = shared->lock();
  auto guard = co_await std::move(locking);
  co_return guard->started();
}

py::object run_with(const PyCallable& self, ServingHandler handler) {
  return to_asyncio(install_and_start(self.callable, std::move(handler)), &none_or_raise);
}

void define_methods(py::class_<PyCallable>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle uri, py::handle handler) {
        // The class argument is ignored. bus and uri are checked before the awaitable is made, so
        // a wrong type raises TypeError at the call rather than inside the awaitable.
        return to_asyncio(make_callable(require_bus(bus, "bus"), require_str(uri, "uri"), handler_of_create(handler)),
                          [](std::shared_ptr<LockedCallable> callable) { return py::cast(PyCallable{std::move(callable)}); });
      },
      py::arg("bus"), py::arg("uri"), py::arg("handler") = py::none(), "create($cls, bus, uri, handler=None)\n--\n\n");
  cls.def(
      "start", [](const PyCallable& self) { return to_asyncio(start(self.callable), &none_or_raise); },
      "start($self)\n--\n\n");
  cls.def(
      "is_started",
      [](const PyCallable& self) { return to_asyncio(started(self.callable), [](bool value) { return py::bool_(value); }); },
      "is_started($self)\n--\n\n");
  cls.def(
      "run",
      [](const PyCallable& self, py::handle handler) { return run_with(self, python_text_handler(PyRef::borrow(handler))); },
      py::arg("handler"), "run($self, handler)\n--\n\n");
  cls.def(
      "run_json",
      [](const PyCallable& self, py::handle handler) { return run_with(self, python_json_handler(PyRef::borrow(handler))); },
      py::arg("handler"), "run_json($self, handler)\n--\n\n");
}

}  // namespace

py::handle callable_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyCallable> cls(class_scope("builtins"), "Callable");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
