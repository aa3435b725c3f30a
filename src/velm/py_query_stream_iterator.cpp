#include "velm/py_query_stream_iterator.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/call_turns.hpp"
#include "velm/receive_turns.hpp"

namespace velm::py_bridge {
namespace {

using Item = bus::ReplyStream::Item;
using ReplyInbox = bus::ReplyStream::ReplyInbox;

// Shared by the Python object and every pending call, which take turns (receive_turns.hpp).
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
  if (!item) raise_stream_end(state.end_reported);
  if (const auto* error = std::get_if<bus::ZenohError>(&*item)) to_py_runtime_error(*error).raise();
  return py::str(std::get<std::string>(*item));
}

py::object anext(const std::shared_ptr<StreamState>& state) { return receive_next(state, &to_py); }

// A plain CPython type rather than a bound class: async for calls __anext__ once per item,
// and the slot spares each call the method lookup and argument dispatch of a bound method.
struct IteratorObject {
  PyObject_HEAD
  std::shared_ptr<StreamState> state;
  // Nobody reads a stream once the loop it was made on has closed: it ends then, as if
  // dropped.
  std::optional<OnLoopClose> loop_closed;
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
  std::destroy_at(&reinterpret_cast<IteratorObject*>(self)->loop_closed);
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
  auto* iterator = reinterpret_cast<IteratorObject*>(self);
  std::construct_at(&iterator->state, state);
  std::construct_at(&iterator->loop_closed);
  py::object made = py::reinterpret_steal<py::object>(self);
  iterator->loop_closed.emplace([state] { state->stream.stop(); });
  return made;
}

}  // namespace velm::py_bridge
