#include "velm/py_subscriber.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "bus/subscriber.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "common/call_turns.hpp"
#include "velm/receive_turns.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_args.hpp"
#include "velm/py_bus.hpp"
#include "velm/py_bus_support.hpp"
#include "velm/python_calls.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using bus::SampleInbox;
using bus::Subscriber;
using bus::ZenohError;

// Shared by the Python object and every pending call, which take turns (receive_turns.hpp); a
// stop reaches a waiting call through the inbox without waiting for its turn.
struct SubscriberState {
  explicit SubscriberState(Subscriber s) : subscriber(std::move(s)), inbox(subscriber.inbox()) {}

  CallTurns turns;
  Subscriber subscriber;  // touched only by the holder of the turn
  std::shared_ptr<SampleInbox> inbox;
};

struct PySubscriber {
  std::shared_ptr<SubscriberState> state;

  PySubscriber(std::shared_ptr<SubscriberState> s) : state(std::move(s)) {}  // NOLINT
  PySubscriber(PySubscriber&&) = default;
  // Never waits: a pending call keeps the subscription until it lets go of it.
  ~PySubscriber() {
    if (!state || !state->turns.try_begin()) return;
    state->subscriber.stop();
    state->turns.release();
  }
};

asio::awaitable<Result<std::shared_ptr<SubscriberState>, ZenohError>> subscribe(std::shared_ptr<LockedBus> shared,
                                                                                std::string topic) {
  auto subscribed = Subscriber::with_session(std::move(topic), co_await session_from_bus(std::move(shared)));
  if (!subscribed) co_return err(std::move(subscribed).error());
  co_return std::make_shared<SubscriberState>(std::move(*subscribed));
}

std::chrono::milliseconds milliseconds_from(std::uint64_t ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(ms, kMax)));
}

py::object parsed_or_raise(const std::string& text) {
  auto parsed = record::read_text<Json>(text);
  if (!parsed) to_py_runtime_error(parsed.error()).raise();
  return json_to_py(*parsed);
}

// A received text as Python sees it: None at the end or a time-out, else str or its JSON value.
struct TextToPy {
  bool as_json;

  py::object operator()(SubscriberState&, std::optional<std::string> text) const {
    if (!text) return py::none();
    if (!as_json) return py::str(*text);
    return parsed_or_raise(*text);
  }
};

using SubscriberCall = TurnCall<SubscriberState>;

// recv, recv_with_timeout_ms and recv_json_with_timeout_ms.
py::object receive(const PySubscriber& self, std::optional<std::chrono::milliseconds> timeout, bool as_json) {
  return receive_next(self.state, TextToPy{as_json}, timeout);
}

class LoopEnd final : public detail::OutcomeMaker {
 public:
  explicit LoopEnd(std::optional<PyError> failure) : failure_(std::move(failure)) {}
  py::object make() override {
    if (failure_) failure_->raise();
    return py::none();
  }

 private:
  std::optional<PyError> failure_;
};

// run and run_json: holds the turn for the whole loop. Texts are handed to the callback on a
// blocking-pool thread, every queued one per hold of the interpreter lock, so a slow callback
// never holds up the runtime's I/O; a coroutine the callback returns is run to its end there
// under asyncio.run, one message at a time. Zenoh's threads only hand over and schedule.
class RunLoop final : public SubscriberCall {
 public:
  RunLoop(std::shared_ptr<SubscriberState> state, PyRef callback, bool as_json)
      : SubscriberCall(std::move(state)), callback_(std::move(callback)), as_json_(as_json) {}

 private:
  void on_item(std::string first) override {
    Runtime::instance().blocking().submit(
        [self = std::static_pointer_cast<RunLoop>(shared_from_this()), first = std::move(first)]() mutable {
          self->deliver(std::move(first));
        },
        BlockingPool::Kind::Callback);
  }
  void on_end() override { finish(std::nullopt); }

  // On a blocking-pool thread.
  void deliver(std::string first) {
    std::optional<PyError> failure;
    std::optional<std::string> text = std::move(first);
    auto delivered = enter_python([&] {
      for (; text && !cancelled_under_lock(); text = state_->inbox->try_take()) {
        // A coroutine runs to its end here, before the next message.
        auto call = [&] { return PyCall(callback_.object(), as_json_ ? parsed_or_raise(*text) : py::str(*text)); };
        if (PyOutcome outcome = call_and_await(call); !outcome) {
          failure = std::move(outcome).error();
          break;
        }
      }
      if (text && !failure) state_->inbox->give_back(std::move(*text));  // taken, then cancelled
    });
    if (!delivered) {
      state_->inbox->give_back(std::move(*text));  // the program is ending: nobody awaits the loop
      return state_->turns.release();
    }
    if (failure) return finish(std::move(failure));
    take_next();
  }

  void finish(std::optional<PyError> failure) { settle_and_release(std::make_unique<LoopEnd>(std::move(failure))); }

  PyRef callback_;
  bool as_json_;
};

py::object start_loop(const PySubscriber& self, py::handle callback, bool as_json) {
  return std::make_shared<RunLoop>(self.state, PyRef::borrow(callback), as_json)->start();
}

py::object stop(const PySubscriber& self) {
  PendingFuture pending([] {});
  py::object future = pending.future();
  // From this moment nothing more is handed out, even to a call holding the turn.
  if (self.state->inbox) self.state->inbox->end(true);
  self.state->turns.enqueue([state = self.state, pending = std::move(pending)] {
    state->subscriber.stop();
    pending.settle([] { return py::none(); });
    state->turns.release();
  });
  return future;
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
      "recv", [](const PySubscriber& self) { return receive(self, std::nullopt, false); }, "recv($self)\n--\n\n");
  cls.def(
      "recv_with_timeout_ms",
      [](const PySubscriber& self, std::uint64_t timeout_ms) { return receive(self, milliseconds_from(timeout_ms), false); },
      py::arg("timeout_ms"), "recv_with_timeout_ms($self, timeout_ms)\n--\n\n");
  cls.def("stop", &stop,
          "stop($self)\n--\n\n"
          "Stop the subscriber, dropping the underlying subscription.\n"
          "Any pending `recv` calls will return `None`.");
  cls.def(
      "recv_json_with_timeout_ms",
      [](const PySubscriber& self, std::uint64_t timeout_ms) { return receive(self, milliseconds_from(timeout_ms), true); },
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
