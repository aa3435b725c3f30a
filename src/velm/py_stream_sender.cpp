#include "velm/py_stream_sender.hpp"

#include <optional>
#include <utility>

#include "common/runtime.hpp"
#include "velm/py_args.hpp"
#include "velm/py_error.hpp"
#include "velm/registration.hpp"
#include "velm/released_lock.hpp"

namespace velm::py_bridge {
namespace {

// Lets go of a copy of the sender. The last copy ends the stream, which may wait in the
// library as a write does, so that one goes with the interpreter lock released.
void release(std::optional<bus::ReplySender>& sender) {
  if (sender && sender->last_copy()) {
    const ReleasedLock released;
    sender.reset();
  }
  sender.reset();
}

// One query's reply sender. While Python holds it, the query stays open (at most as long as
// the serving side waits for a kept sender); close() lets go of it at once.
struct PyStreamSender {
  explicit PyStreamSender(const bus::ReplySender& s) : sender(s) {}
  PyStreamSender(PyStreamSender&& other) noexcept : sender(std::exchange(other.sender, std::nullopt)) {}
  PyStreamSender& operator=(PyStreamSender&&) = delete;
  // A destructor must not take the lock back: a thread that finalisation ends there would
  // unwind through it and abort the process. So the last copy ends its stream on the blocking
  // pool; any other copy goes here.
  ~PyStreamSender() {
    if (!sender || !sender->last_copy()) return;
    auto end_stream = [last = std::exchange(sender, std::nullopt)]() mutable { last.reset(); };
    Runtime::instance().blocking().submit(std::move(end_stream));
  }

  std::optional<bus::ReplySender> sender;
};

void send(const PyStreamSender& self, py::handle chunk) {
  // The call keeps the chunk alive and a str's UTF-8 form never changes, so the reply is
  // written straight from it with the lock let go.
  const std::string_view text = require_str_view(chunk, "chunk");
  if (!self.sender) PyError::lazy(PyExc_RuntimeError, "channel closed").raise();  // after close()
  const bus::ReplySender sender = *self.sender;  // a close() from another thread must not pull it away
  bool sent = false;
  {
    // The library may wait for room in its transmission queue, which a reader in this process
    // may need the interpreter lock to make.
    const ReleasedLock released;
    sent = sender.send_blocking(text);
  }
  if (!sent) PyError::lazy(PyExc_RuntimeError, "channel closed").raise();
}

void define_methods(py::class_<PyStreamSender>& cls) {
  cls.def("send", &send, py::arg("chunk"), "send($self, chunk)\n--\n\n");
  cls.def(
      "close", [](PyStreamSender& self) { release(self.sender); }, "close($self)\n--\n\n");
}

}  // namespace

py::handle stream_sender_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyStreamSender> cls(class_scope("builtins"), "StreamSender",
                                   "Python-exposed sender for streaming query replies.\n"
                                   "Python handlers call `sender.send(chunk)` to push replies.");
    define_methods(cls);
    return cls.release();
  }();
  return type;
}

py::object new_stream_sender(const bus::ReplySender& sender) {
  stream_sender_class();
  return py::cast(PyStreamSender(sender));
}

}  // namespace velm::py_bridge
