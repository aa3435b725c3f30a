/*
 * Exposes the Python class Queryable, which declares a bus queryable on a topic and answers
 * requests through a handler. create waits for the bus session, installs the handler built from
 * its optional argument, declares the queryable and wraps it in an async mutex. start then runs it
 * with that handler. run, run_json and run_stream each install a Python handler and start serving
 * in one locked step.
 */
#include "velm/py_queryable.hpp"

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

using bus::QueryableWrapper;
using bus::ZenohError;
using LockedWrapper = AsyncMutex<QueryableWrapper>;

// The Python object holds the only lasting share; the serving task holds none, so letting go
// of the object stops the serving.
struct PyQueryable {
  std::shared_ptr<LockedWrapper> wrapper;
};

// The handler is installed before init, so the declared queryable has it from the start; a failed
// init returns the ZenohError and drops the wrapper.
asio::awaitable<Result<std::shared_ptr<LockedWrapper>, ZenohError>> declare(std::shared_ptr<LockedBus> shared,
                                                                            std::string topic,
                                                                            ServingHandler handler) {
  auto sessioning = session_from_bus(std::move(shared));
  const bus::Session session = co_await std::move(sessioning);
  QueryableWrapper wrapper(std::move(topic));
  install(wrapper, std::move(handler));
  if (auto declared = wrapper.init(session); !declared) co_return err(std::move(declared).error());
  co_return std::make_shared<LockedWrapper>(Runtime::instance().executor(), std::move(wrapper));
}

// Runs whatever handler create installed; unlike install_and_start it does not check whether the
// queryable is already running.
asio::awaitable<Result<void, ZenohError>> start(std::shared_ptr<LockedWrapper> shared) {
  auto locking = shared->lock();
  auto guard = co_await std::move(locking);
  co_return guard->run();
}

asio::awaitable<Result<void, ZenohError>> install_and_start(std::shared_ptr<LockedWrapper> shared,
                                                            ServingHandler handler) {
  // Holding the lock across the check and the install makes them one step: of two concurrent run
  // calls, the second sees running and fails with already_started instead of replacing the
  // handler.
  auto locking = shared->lock();
  auto guard = co_await std::move(locking);
  if (guard->running()) co_return err(ZenohError::already_started());
  install(*guard, std::move(handler));
  co_return guard->run();
}

py::object run_with(const PyQueryable& self, ServingHandler handler) {
  return to_asyncio(install_and_start(self.wrapper, std::move(handler)), &none_or_raise);
}

void define_methods(py::class_<PyQueryable>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle topic, py::handle handler) {
        // declare returns a Result, hence result_to_asyncio; its success value, the locked
        // wrapper, is turned into a Queryable.
        return result_to_asyncio(declare(require_bus(bus, "bus"), require_str(topic, "topic"), handler_of_create(handler)),
                                 [](std::shared_ptr<LockedWrapper> wrapper) { return py::cast(PyQueryable{std::move(wrapper)}); });
      },
      py::arg("bus"), py::arg("topic"), py::arg("handler") = py::none(), "create($cls, bus, topic, handler=None)\n--\n\n");
  cls.def(
      "start", [](const PyQueryable& self) { return to_asyncio(start(self.wrapper), &none_or_raise); },
      "start($self)\n--\n\n");
  cls.def(
      "run",
      [](const PyQueryable& self, py::handle handler) { return run_with(self, python_text_handler(PyRef::borrow(handler))); },
      py::arg("handler"), "run($self, handler)\n--\n\n");
  cls.def(
      "run_json",
      [](const PyQueryable& self, py::handle handler) { return run_with(self, python_json_handler(PyRef::borrow(handler))); },
      py::arg("handler"), "run_json($self, handler)\n--\n\n");
  cls.def(
      "run_stream",
      [](const PyQueryable& self, py::handle handler) {
        return run_with(self, python_stream_handler(PyRef::borrow(handler)));
      },
      py::arg("handler"), "run_stream($self, handler)\n--\n\n");
}

}  // namespace

py::handle queryable_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyQueryable> cls(class_scope("builtins"), "Queryable");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
