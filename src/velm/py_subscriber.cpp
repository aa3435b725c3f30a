#include "velm/py_subscriber.hpp"

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "bus/subscriber.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "common/call_turns.hpp"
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

// Shared by the Python object and every pending call. Calls take turns in the order they were
// made; a waiting receive is handed its text straight from the delivering thread, and a stop
// reaches it through the inbox without waiting for its turn.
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

// A received text on its way to a future. If the future was cancelled (or its loop closed)
// before the text became a Python value, the text goes back to the inbox, first in line.
class ReceivedText final : public detail::OutcomeMaker {
 public:
  ReceivedText(std::shared_ptr<SampleInbox> inbox, std::optional<std::string> text, bool as_json)
      : inbox_(std::move(inbox)), text_(std::move(text)), as_json_(as_json) {}
  ~ReceivedText() override {
    if (text_) inbox_->give_back(std::move(*text_));
  }

  py::object make() override {
    std::optional<std::string> text = std::exchange(text_, std::nullopt);  // consumed, even if it does not parse
    if (!text) return py::none();
    if (!as_json_) return py::str(*text);
    return parsed_or_raise(*text);
  }

 private:
  std::shared_ptr<SampleInbox> inbox_;
  std::optional<std::string> text_;
  bool as_json_;
};

// A call that takes its turn on the subscriber and settles its future by hand. Holding the
// turn, it takes the next text or leaves a handoff for it; exactly one of the handoff, a
// timer and the cancel withdraws that wait, and whoever does ends the turn.
class SubscriberCall : public std::enable_shared_from_this<SubscriberCall> {
 public:
  explicit SubscriberCall(std::shared_ptr<SubscriberState> state) : state_(std::move(state)) {}
  virtual ~SubscriberCall() = default;

  py::object start() {
    auto weak = weak_from_this();
    future_.emplace([weak] {
      if (auto self = weak.lock()) self->cancel();
    });
    py::object future = future_->future();
    turn_ = state_->turns.enqueue([self = shared_from_this()] { self->take_next(); });
    return future;
  }

 protected:
  virtual void on_text(std::string text) = 0;
  virtual void on_end() = 0;
  virtual void on_waiting() {}

  // Holding the turn.
  void take_next() {
    if (cancelled_.load()) return state_->turns.release();
    std::string text;
    auto handoff = [self = shared_from_this()](std::optional<std::string> t) {
      self->waiting_.store(false);
      if (t) return self->on_text(std::move(*t));
      self->on_end();
    };
    waiting_.store(true);
    switch (state_->inbox->take_or_wait(text, std::move(handoff))) {
      case SampleInbox::Took::Item:
        waiting_.store(false);
        return on_text(std::move(text));
      case SampleInbox::Took::Ended:
        waiting_.store(false);
        return on_end();
      case SampleInbox::Took::Waiting:
        break;
    }
    // A cancel that came while the handoff was being left could not withdraw it.
    if (cancelled_.load() && withdraw_own_handoff()) return state_->turns.release();
    on_waiting();
  }

  // Takes back this call's handoff, never one a later call left after this one ended.
  bool withdraw_own_handoff() { return waiting_.exchange(false) && state_->inbox->withdraw(); }

  // Lock held: a cancel counts from the moment Python makes it, before it reaches cancel().
  bool cancelled_under_lock() const { return cancelled_.load() || future_->cancelled(); }

  void settle_and_release(std::unique_ptr<detail::OutcomeMaker> outcome) {
    future_->settle(std::move(outcome));
    state_->turns.release();
  }

  std::shared_ptr<SubscriberState> state_;
  std::atomic<bool> cancelled_{false};

 private:
  // The loop's thread, lock held. A call still waiting ends here; one at work stops before
  // its next text.
  void cancel() {
    cancelled_.store(true);
    if (state_->turns.withdraw(turn_)) return;
    if (withdraw_own_handoff()) state_->turns.release();
  }

  std::optional<PendingFuture> future_;
  std::uint64_t turn_ = 0;
  std::atomic<bool> waiting_{false};  // this call's handoff is in the inbox
};

// recv, recv_with_timeout_ms and recv_json_with_timeout_ms.
class Receive final : public SubscriberCall {
 public:
  Receive(std::shared_ptr<SubscriberState> state, std::optional<std::chrono::milliseconds> timeout, bool as_json)
      : SubscriberCall(std::move(state)), timeout_(timeout), as_json_(as_json) {}

 private:
  void on_text(std::string text) override { finish(std::move(text)); }
  void on_end() override { finish(std::nullopt); }

  void on_waiting() override {
    if (!timeout_) return;
    timer_.emplace(Runtime::instance().executor(), bus::deadline_after(*timeout_));
    timer_->async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = std::static_pointer_cast<Receive>(weak.lock());
      if (ec || !self || !self->withdraw_own_handoff()) return;
      self->finish(std::nullopt);
    });
  }

  void finish(std::optional<std::string> text) {
    settle_and_release(std::make_unique<ReceivedText>(state_->inbox, std::move(text), as_json_));
  }

  std::optional<std::chrono::milliseconds> timeout_;
  bool as_json_;
  std::optional<asio::steady_timer> timer_;
};

py::object receive(const PySubscriber& self, std::optional<std::chrono::milliseconds> timeout, bool as_json) {
  return std::make_shared<Receive>(self.state, timeout, as_json)->start();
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
  void on_text(std::string first) override {
    Runtime::instance().blocking().submit(
        [self = std::static_pointer_cast<RunLoop>(shared_from_this()), first = std::move(first)]() mutable {
          self->deliver(std::move(first));
        });
  }
  void on_end() override { finish(std::nullopt); }

  // On a blocking-pool thread.
  void deliver(std::string first) {
    std::optional<PyError> failure;
    std::optional<std::string> text = std::move(first);
    auto delivered = enter_python([&] {
      for (; text && !cancelled_under_lock(); text = state_->inbox->try_take()) {
        // A coroutine runs to its end here, before the next message.
        auto call = [&] { return callback_.object()(as_json_ ? parsed_or_raise(*text) : py::str(*text)); };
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
