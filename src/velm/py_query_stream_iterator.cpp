#include "velm/py_query_stream_iterator.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "bus/codec.hpp"
#include "common/async_mutex.hpp"
#include "common/runtime.hpp"
#include "velm/asyncio_bridge.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge {
namespace {

using Next = bus::ReplyStream::Next;

struct StreamSlot {
  std::optional<bus::ReplyStream> stream;  // empty once the end has been reported
  std::optional<Next> returned;            // an item whose caller was cancelled: handed out first
};
using LockedSlot = AsyncMutex<StreamSlot>;

// One item taken with the slot still locked. Delivered, it is gone (and the end empties the
// slot); otherwise it goes back, to be the next call's item. Nothing (no Next at all) stands
// for a slot already emptied.
class Delivery {
 public:
  Delivery(LockedSlot::Guard guard, std::optional<Next> next) : guard_(std::move(guard)), next_(std::move(next)) {}
  Delivery(Delivery&& other) noexcept
      : guard_(std::exchange(other.guard_, std::nullopt)), next_(std::exchange(other.next_, std::nullopt)) {}
  Delivery& operator=(Delivery&&) = delete;
  ~Delivery() { settle(false); }

  void settle(bool delivered) {
    if (!guard_) return;
    if (next_ && !delivered) (*guard_)->returned = std::move(next_);
    else if (next_ && !*next_) (*guard_)->stream.reset();
    next_.reset();
    guard_.reset();
  }

  // The str the awaitable resolves with, or the exception it raises (the lock is held).
  py::object to_py() const {
    if (!next_) PyError::lazy(PyExc_StopAsyncIteration, "Stream exhausted").raise();
    if (!*next_) PyError::lazy(PyExc_StopAsyncIteration, "Stream complete").raise();
    if (const auto* error = std::get_if<bus::ZenohError>(&**next_)) to_py_runtime_error(*error).raise();
    auto text = bus::Codec::decode(std::get<std::vector<std::uint8_t>>(**next_));
    if (!text) PyError::lazy(PyExc_RuntimeError, text.error().display()).raise();
    return py::str(*text);
  }

  // Settled in the call: delivered whatever to_py gives.
  py::object hand_over() {
    struct Delivered {
      Delivery& delivery;
      ~Delivered() { delivery.settle(true); }
    } delivered{*this};
    return to_py();
  }

 private:
  std::optional<LockedSlot::Guard> guard_;
  std::optional<Next> next_;
};

// What an item waits in while its future is settled; the future's done-callback says
// whether it was delivered or its caller cancelled first.
using PendingDelivery = std::shared_ptr<std::optional<Delivery>>;

struct DeliveryRelay {
  PendingDelivery pending;

  void operator()(py::handle future) const {
    if (!*pending) return;
    (*pending)->settle(!future.attr("cancelled")().cast<bool>());
    pending->reset();
  }
};

py::handle delivery_relay_class() {
  static py::handle type = [] {
    py::class_<DeliveryRelay> cls(class_scope("velm_native"), "_DeliveryRelay");
    cls.def("__call__", &DeliveryRelay::operator());
    return cls.release();
  }();
  return type;
}

struct PyQueryStreamIterator {
  std::shared_ptr<LockedSlot> slot;
};

// The item at hand without waiting, if there is one (an emptied slot counts: it has its answer).
std::optional<Delivery> ready_delivery(LockedSlot::Guard guard) {
  if (guard->returned) {
    std::optional<Next> next = std::exchange(guard->returned, std::nullopt);
    return Delivery(std::move(guard), std::move(next));
  }
  if (!guard->stream) return Delivery(std::move(guard), std::nullopt);
  std::optional<Next> next = guard->stream->try_next();
  if (!next) return std::nullopt;
  return Delivery(std::move(guard), std::move(next));
}

asio::awaitable<Delivery> receive(std::shared_ptr<LockedSlot> slot) {
  auto locking = slot->lock();
  LockedSlot::Guard guard = co_await std::move(locking);
  if (guard->returned || !guard->stream) co_return std::move(*ready_delivery(std::move(guard)));
  Next next = co_await guard->stream->next();  // a cancelled wait takes nothing
  co_return Delivery(std::move(guard), std::move(next));
}

py::object anext(const PyQueryStreamIterator& self) {
  if (auto guard = self.slot->try_lock()) {
    if (std::optional<Delivery> ready = ready_delivery(std::move(*guard))) {
      return settled_future([&] { return ready->hand_over(); });
    }
  }
  auto pending = std::make_shared<std::optional<Delivery>>();
  py::object future = to_asyncio(receive(self.slot), [pending](Delivery delivery) {
    pending->emplace(std::move(delivery));
    return (*pending)->to_py();
  });
  delivery_relay_class();
  future.attr("add_done_callback")(py::cast(DeliveryRelay{pending}));
  return future;
}

}  // namespace

py::handle query_stream_iterator_class() {
  static py::handle type = [] {
    const TextSignatures signatures;
    py::class_<PyQueryStreamIterator> cls(class_scope("builtins"), "QueryStreamIterator",
                                          "Async iterator that yields query results one at a time.");
    cls.def("__aiter__", [](py::object self) { return self; });
    cls.def("__anext__", &anext);
    return cls.release();
  }();
  return type;
}

py::object new_query_stream_iterator(bus::ReplyStream stream) {
  query_stream_iterator_class();
  auto slot = std::make_shared<LockedSlot>(Runtime::instance().executor());
  slot->try_lock().value()->stream.emplace(std::move(stream));
  return py::cast(PyQueryStreamIterator{std::move(slot)});
}

}  // namespace velm::py_bridge
