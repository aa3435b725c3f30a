#include "velm/py_subscriber.hpp"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "bus/subscriber.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/python_calls.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::Subscriber;
using bus::ZenohError;

// Shared by the Python object and every pending call. Calls are served one at a time
// through the lock; the stop signal reaches a receive that holds it.
struct SubscriberState {
  SubscriberState(Subscriber subscriber, bus::StopSignal stop)
      : subscriber(Runtime::instance().executor(), std::move(subscriber)), stop(std::move(stop)) {}

  AsyncMutex<Subscriber> subscriber;
  bus::StopSignal stop;
};

struct PySubscriber {
  std::shared_ptr<SubscriberState> state;

  PySubscriber(std::shared_ptr<SubscriberState> s) : state(std::move(s)) {}  // NOLINT
  PySubscriber(PySubscriber&&) = default;
  // Never waits: a pending call keeps the subscription until it lets go of it.
  ~PySubscriber() {
    if (!state) return;
    if (auto held = state->subscriber.try_lock()) (*held)->stop();
  }
};

using Outcome = Result<void, PyError>;

asio::awaitable<Result<std::shared_ptr<SubscriberState>, ZenohError>> subscribe(std::shared_ptr<LockedBus> shared,
                                                                                std::string topic) {
  auto subscribed = Subscriber::with_session(std::move(topic), co_await session_from_bus(std::move(shared)));
  if (!subscribed) co_return err(std::move(subscribed).error());
  bus::StopSignal stop = subscribed->stop_signal();
  co_return std::make_shared<SubscriberState>(std::move(*subscribed), std::move(stop));
}

asio::awaitable<std::optional<std::string>> recv_locked(std::shared_ptr<SubscriberState> state,
                                                        std::optional<std::chrono::milliseconds> timeout) {
  auto guard = co_await state->subscriber.lock();
  if (!timeout) co_return co_await guard->recv();
  co_return co_await guard->recv_with_timeout(*timeout);
}

asio::awaitable<Result<void, ZenohError>> stop_locked(std::shared_ptr<SubscriberState> state) {
  auto guard = co_await state->subscriber.lock();
  guard->stop();
  co_return Result<void, ZenohError>{};
}

std::chrono::milliseconds milliseconds_from(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kMax)));
}

// A message already queued is handed over at once; otherwise the receive waits on the runtime.
template <class ToPy>
py::object receive(const PySubscriber& self, std::optional<std::chrono::milliseconds> timeout, ToPy to_py) {
  if (auto held = self.state->subscriber.try_lock()) {
    if (auto text = (*held)->try_recv()) return settled_future([&] { return to_py(std::move(text)); });
  }
  return to_asyncio(recv_locked(self.state, timeout), to_py);
}

py::object parsed_or_raise(const std::string& text) {
  auto parsed = record::read_text<Json>(text);
  if (!parsed) to_py_runtime_error(parsed.error()).raise();
  return json_to_py(*parsed);
}

py::object json_or_none(std::optional<std::string> text) {
  if (!text) return py::none();
  return parsed_or_raise(*text);
}

// What a delivery left: a failure, or an awaitable the callback returned, to be run to its
// end before the next message.
struct Delivered {
  std::optional<PyError> failure;
  PyRef awaitable;
};

// Calls the callback on this worker thread with the message and every one queued behind it,
// under one hold of the interpreter lock, until a call returns an awaitable.
Delivered deliver_queued(const PyRef& callback, std::string first, Subscriber& subscriber, bool as_json) {
  if (!python_alive()) return {PyError::lazy(PyExc_RuntimeError, "the interpreter is shutting down"), {}};
  Gil gil;
  for (std::optional<std::string> text = std::move(first); text; text = subscriber.try_recv()) {
    try {
      py::object argument = as_json ? parsed_or_raise(*text) : py::str(*text);
      py::object result = callback.object()(argument);
      // None, the usual result, is told apart without an attribute lookup.
      if (!result.is_none() && PyObject_HasAttrString(result.ptr(), "__await__")) {
        return {std::nullopt, PyRef::steal(std::move(result))};
      }
    } catch (...) {
      return {PyError::from_current_exception(), {}};
    }
  }
  return {};
}

// Holds the lock for the whole loop; ends with None when the subscription ends or is stopped.
asio::awaitable<Outcome> run_locked(std::shared_ptr<SubscriberState> state, PyRef callback, bool as_json) {
  auto guard = co_await state->subscriber.lock();
  for (;;) {
    std::optional<std::string> text = co_await guard->recv();
    if (!text) co_return Outcome{};
    Delivered delivered = deliver_queued(callback, std::move(*text), *guard, as_json);
    if (delivered.failure) co_return err(std::move(*delivered.failure));
    if (!delivered.awaitable) continue;
    auto awaiting = await_python_coroutine(std::move(delivered.awaitable));  // not inside the co_await: GCC 12
    PyOutcome awaited = co_await std::move(awaiting);
    if (!awaited) co_return err(std::move(awaited).error());
  }
}

py::object outcome_to_py(Outcome outcome) {
  if (!outcome) outcome.error().raise();
  return py::none();
}

py::object start_loop(const PySubscriber& self, py::handle callback, bool as_json) {
  return to_asyncio(run_locked(self.state, PyRef::borrow(callback), as_json), &outcome_to_py);
}

void define_methods(py::class_<PySubscriber>& cls) {
  def_classmethod(
      cls, "create",
      [](py::handle, py::handle bus, py::handle topic) {
        return result_to_asyncio(subscribe(require_bus(bus, "bus"), require_str(topic, "topic")),
                                 [](std::shared_ptr<SubscriberState> state) { return py::cast(PySubscriber(std::move(state))); });
      },
      py::arg("bus"), py::arg("topic"), "create($cls, bus, topic)\n--\n\n");
  cls.def(
      "recv", [](const PySubscriber& self) { return receive(self, std::nullopt, &text_or_none); },
      "recv($self)\n--\n\n");
  cls.def(
      "recv_with_timeout_ms",
      [](const PySubscriber& self, std::uint64_t timeout_ms) {
        return receive(self, milliseconds_from(timeout_ms), &text_or_none);
      },
      py::arg("timeout_ms"), "recv_with_timeout_ms($self, timeout_ms)\n--\n\n");
  cls.def(
      "stop",
      [](const PySubscriber& self) {
        // From this moment nothing more is handed out, even to a receive holding the lock.
        self.state->stop.fire();
        return to_asyncio(stop_locked(self.state), &none_or_raise);
      },
      "stop($self)\n--\n\n"
      "Stop the subscriber, dropping the underlying subscription.\n"
      "Any pending `recv` calls will return `None`.");
  cls.def(
      "recv_json_with_timeout_ms",
      [](const PySubscriber& self, std::uint64_t timeout_ms) {
        return receive(self, milliseconds_from(timeout_ms), &json_or_none);
      },
      py::arg("timeout_ms"), "recv_json_with_timeout_ms($self, timeout_ms)\n--\n\n");
  cls.def(
      "run", [](const PySubscriber& self, py::handle callback) { return start_loop(self, callback, false); },
      py::arg("callback"), "run($self, callback)\n--\n\n");
  cls.def(
      "run_json", [](const PySubscriber& self, py::handle callback) { return start_loop(self, callback, true); },
      py::arg("callback"), "run_json($self, callback)\n--\n\n");
}

}  // namespace

py::handle subscriber_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PySubscriber> cls(class_scope("builtins"), "Subscriber");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

}  // namespace velm::py_bridge
