#include "velm/py_query_stream_iterator.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "bus/codec.hpp"
#include "common/call_turns.hpp"
#include "velm/asyncio_bridge.hpp"

namespace velm::py_bridge {
namespace {

using Item = bus::ReplyStream::Item;
using ReplyInbox = bus::ReplyStream::ReplyInbox;

// Shared by the Python object and every pending call. Calls take turns in the order they were
// made, and a waiting call is handed its item straight from the delivering thread. A turn
// lasts until its item has become a Python value or gone back to the inbox, so a cancelled
// call's item is the next call's.
struct StreamState {
  explicit StreamState(bus::ReplyStream s) : stream(std::move(s)), inbox(stream.inbox()) {}

  CallTurns turns;
  bus::ReplyStream stream;
  std::shared_ptr<ReplyInbox> inbox;
  std::atomic<bool> end_reported{false};
};

// The str of a good reply, the error of an error reply, and at the end StopAsyncIteration
// (lock held).
py::object to_py(StreamState& state, std::optional<Item> item) {
  if (!item) {
    const bool again = state.end_reported.exchange(true);
    PyError::lazy(PyExc_StopAsyncIteration, again ? "Stream exhausted" : "Stream complete").raise();
  }
  if (const auto* error = std::get_if<bus::ZenohError>(&*item)) to_py_runtime_error(*error).raise();
  auto text = bus::Codec::text_of(std::get<std::vector<std::uint8_t>>(*item));
  if (!text) PyError::lazy(PyExc_RuntimeError, text.error().display()).raise();
  return py::str(text->data(), text->size());
}

// An item, or the end, on its way to a future, holding its call's turn. Made into a Python
// value it is consumed; dropped unmade (the future was cancelled, or its loop closed) it goes
// back to the inbox first in line. Either way the turn passes on.
class TakenItem final : public detail::OutcomeMaker {
 public:
  TakenItem(std::shared_ptr<StreamState> state, std::optional<Item> item)
      : state_(std::move(state)), item_(std::move(item)) {}
  TakenItem(const TakenItem&) = delete;
  TakenItem& operator=(const TakenItem&) = delete;
  ~TakenItem() override {
    if (!state_) return;
    if (item_) state_->inbox->give_back(std::move(*item_));
    state_->turns.release();
  }

  py::object make() override {
    const std::shared_ptr<StreamState> state = std::exchange(state_, nullptr);
    struct TurnEnd {
      StreamState& state;
      ~TurnEnd() { state.turns.release(); }
    } turn_end{*state};
    return to_py(*state, std::exchange(item_, std::nullopt));
  }

 private:
  std::shared_ptr<StreamState> state_;  // null once made
  std::optional<Item> item_;
};

// A call that waits for its turn and then for an item, settling its future by hand. Exactly
// one of the handoff and the cancel ends a wait for an item.
class NextCall : public std::enable_shared_from_this<NextCall> {
 public:
  explicit NextCall(std::shared_ptr<StreamState> state) : state_(std::move(state)) {}

  py::object start() {
    future_.emplace([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->cancel();
    });
    py::object future = future_->future();
    turn_ = state_->turns.enqueue([self = shared_from_this()] { self->take_next(); });
    return future;
  }

 private:
  // Holding the turn.
  void take_next() {
    if (cancelled_.load()) return state_->turns.release();
    Item item;
    waiting_.store(true);
    auto handoff = [self = shared_from_this()](std::optional<Item> next) {
      self->waiting_.store(false);
      self->settle(std::move(next));
    };
    switch (state_->inbox->take_or_wait(item, std::move(handoff))) {
      case ReplyInbox::Took::Item:
        waiting_.store(false);
        return settle(std::move(item));
      case ReplyInbox::Took::Ended:
        waiting_.store(false);
        return settle(std::nullopt);
      case ReplyInbox::Took::Waiting:
        break;
    }
    // A cancel that came while the handoff was being left could not withdraw it.
    if (cancelled_.load()) withdraw();
  }

  void settle(std::optional<Item> item) {
    future_->settle(std::unique_ptr<detail::OutcomeMaker>(std::make_unique<TakenItem>(state_, std::move(item))));
  }

  // Only this call's own handoff: once it has been called, the turn may already be another's.
  void withdraw() {
    if (waiting_.exchange(false) && state_->inbox->withdraw()) state_->turns.release();
  }

  // The loop's thread, lock held.
  void cancel() {
    cancelled_.store(true);
    if (state_->turns.withdraw(turn_)) return;
    withdraw();
  }

  std::shared_ptr<StreamState> state_;
  std::optional<PendingFuture> future_;
  std::uint64_t turn_ = 0;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> waiting_{false};
};

py::object anext(const std::shared_ptr<StreamState>& shared) {
  StreamState& state = *shared;
  // What is at hand is handed out at once, with no trip through the loop's completion queue.
  if (state.turns.try_begin()) {
    std::optional<Item> item = state.inbox->try_take();
    if (item || state.inbox->ended()) {
      TakenItem taken(shared, std::move(item));  // goes back if no future can be made
      return settled_future([&] { return taken.make(); });
    }
    state.turns.release();
  }
  return std::make_shared<NextCall>(shared)->start();
}

// A plain CPython type rather than a bound class: async for calls __anext__ once per item,
// and the slot spares each call the method lookup and argument dispatch of a bound method.
struct IteratorObject {
  PyObject_HEAD
  std::shared_ptr<StreamState> state;
};

std::shared_ptr<StreamState>& state_of(PyObject* self) { return reinterpret_cast<IteratorObject*>(self)->state; }

PyObject* iterator_aiter(PyObject* self) { return Py_NewRef(self); }

PyObject* iterator_anext(PyObject* self) {
  try {
    return anext(state_of(self)).release().ptr();
  } catch (...) {
    PyError::from_current_exception().restore();
    return nullptr;
  }
}

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  std::destroy_at(&state_of(self));
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace

py::handle query_stream_iterator_class() {
  static py::handle type = [] {
    static PyType_Slot slots[] = {
        {Py_am_aiter, reinterpret_cast<void*>(&iterator_aiter)},
        {Py_am_anext, reinterpret_cast<void*>(&iterator_anext)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&iterator_dealloc)},
        {Py_tp_doc, const_cast<char*>("Async iterator that yields query results one at a time.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"builtins.QueryStreamIterator", sizeof(IteratorObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    PyObject* made = PyType_FromSpec(&spec);
    if (!made) throw py::error_already_set();
    return py::handle(made);
  }();
  return type;
}

py::object new_query_stream_iterator(bus::ReplyStream stream) {
  auto state = std::make_shared<StreamState>(std::move(stream));
  auto* type = reinterpret_cast<PyTypeObject*>(query_stream_iterator_class().ptr());
  PyObject* self = type->tp_alloc(type, 0);
  if (!self) throw py::error_already_set();
  std::construct_at(&state_of(self), std::move(state));
  return py::reinterpret_steal<py::object>(self);
}

}  // namespace velm::py_bridge
