#include "velm/asyncio_bridge.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "velm/python_entry.hpp"
#include "velm/registration.hpp"

namespace velm::py_bridge::detail {

struct Completion {
  std::shared_ptr<FutureTarget> target;
  std::unique_ptr<OutcomeMaker> outcome;
};

// One per asyncio loop. Pushers never take the interpreter lock; the loop's reader drains
// the queue on the loop's thread. The eventfd lives as long as any pusher may write to it.
class CompletionQueue {
 public:
  CompletionQueue() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) {
      PyErr_SetFromErrno(PyExc_OSError);
      throw py::error_already_set();
    }
  }
  CompletionQueue(const CompletionQueue&) = delete;
  CompletionQueue& operator=(const CompletionQueue&) = delete;
  ~CompletionQueue() { ::close(fd_); }

  int fd() const noexcept { return fd_; }

  bool open() const {
    std::lock_guard lock(mutex_);
    return !closed_;
  }

  // Any thread. Only the push into an empty queue wakes the loop: the drain that follows
  // takes everything queued by then.
  void push(Completion completion) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;  // the completion is dropped outside the lock, its references deferred
      wake = pending_.empty();
      pending_.push_back(std::move(completion));
    }
    if (wake) {
      const std::uint64_t one = 1;
      (void)!::write(fd_, &one, sizeof one);
    }
  }

  // The loop's thread, lock held: settles every queued future in the order pushed.
  void drain() {
    std::uint64_t count = 0;
    (void)!::read(fd_, &count, sizeof count);
    {
      std::lock_guard lock(mutex_);
      batch_.swap(pending_);
    }
    for (Completion& completion : batch_) settle_now(completion);
    batch_.clear();  // outcomes and futures are released here, under the lock
    drain_deferred_releases();
  }

  // The loop dropped its reader (it closed or went away), lock held: later pushes are
  // dropped, and what the loop's armed hooks stand for is ended, since nobody can take its
  // outcome any more.
  void close() {
    std::vector<Completion> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(pending_);
    }
    dropped.clear();  // futures held by nothing else go first, disarming their hooks
    hooks_closed_ = true;
    // One at a time: an action may drop hooks still armed.
    while (OnLoopClose* hook = armed_) {
      disarm(*hook);
      hook->fire();
    }
  }

  // Lock held. Once the queue has closed a hook stays unarmed: nothing would fire it.
  void arm(OnLoopClose& hook) {
    if (hooks_closed_) return;
    hook.queue_ = this;
    hook.next_ = std::exchange(armed_, &hook);
    if (hook.next_) hook.next_->previous_ = &hook;
  }

  // Lock held.
  void disarm(OnLoopClose& hook) {
    (hook.previous_ ? hook.previous_->next_ : armed_) = hook.next_;
    if (hook.next_) hook.next_->previous_ = hook.previous_;
    hook.queue_ = nullptr;
    hook.previous_ = hook.next_ = nullptr;
  }

 private:
  static void settle_now(Completion& completion);

  const int fd_;
  mutable std::mutex mutex_;
  std::vector<Completion> pending_;
  std::vector<Completion> batch_;  // only touched on the loop's thread
  bool closed_ = false;
  // Guarded by the interpreter lock. The reader holds the queue until it closes, which
  // disarms every hook, so an armed hook never outlives its queue.
  OnLoopClose* armed_ = nullptr;
  bool hooks_closed_ = false;
};

namespace {

py::handle interned(const char* name) { return py::str(name).release(); }

bool is_done(PyObject* future) {
  static const py::handle done = interned("done");
  py::object result = py::reinterpret_steal<py::object>(PyObject_CallMethodNoArgs(future, done.ptr()));
  if (!result) throw py::error_already_set();
  return PyObject_IsTrue(result.ptr()) == 1;
}

void call_setter(PyObject* future, py::handle setter, py::handle value) {
  py::object result = py::reinterpret_steal<py::object>(PyObject_CallMethodOneArg(future, setter.ptr(), value.ptr()));
  if (!result) throw py::error_already_set();
}

}  // namespace

void fail(PyObject* future, const PyError& error) {
  static const py::handle set_exception = interned("set_exception");
  py::object exception = error.to_exception();
  try {
    call_setter(future, set_exception, exception);
  } catch (py::error_already_set&) {
    // asyncio refuses some exceptions on futures (StopIteration): the awaitable still ends,
    // with a RuntimeError that names the original and chains it.
    py::object wrapped = py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(error.text());
    PyException_SetCause(wrapped.ptr(), exception.release().ptr());
    call_setter(future, set_exception, wrapped);
  }
}

void CompletionQueue::settle_now(Completion& completion) {
  static const py::handle set_result = interned("set_result");
  PyObject* future = completion.target->future.get();
  try {
    if (is_done(future)) return;  // cancelled meanwhile: never settled
    py::object value;
    try {
      value = completion.outcome->make();
    } catch (...) {
      fail(future, PyError::from_current_exception());
      return;
    }
    call_setter(future, set_result, value);
  } catch (py::error_already_set& e) {
    // Nothing must escape into the loop's reader; the loop reports it as any callback's error.
    e.discard_as_unraisable("settling a velm_native future");
  }
}

namespace {

// The loop's reader for one completion queue; the loop drops it when it closes.
struct CompletionReader {
  std::shared_ptr<CompletionQueue> queue;

  CompletionReader(std::shared_ptr<CompletionQueue> q) : queue(std::move(q)) {}  // NOLINT
  CompletionReader(CompletionReader&&) = default;
  ~CompletionReader() {
    if (queue) queue->close();
  }
  void operator()() const { queue->drain(); }
};

py::handle completion_reader_class() {
  static py::handle type = [] {
    py::class_<CompletionReader> cls(class_scope("velm_native"), "_CompletionReader", py::module_local());
    cls.def("__call__", &CompletionReader::operator());
    return cls.release();
  }();
  return type;
}

// Guarded by the interpreter lock. A loop whose queue has closed gets a new one, so an
// address reused by a later loop never finds a stale queue.
std::unordered_map<PyObject*, std::weak_ptr<CompletionQueue>>& queues_by_loop() {
  static auto* queues = new std::unordered_map<PyObject*, std::weak_ptr<CompletionQueue>>();
  return *queues;
}

std::shared_ptr<CompletionQueue> queue_of(py::handle loop) {
  std::weak_ptr<CompletionQueue>& slot = queues_by_loop()[loop.ptr()];
  if (auto queue = slot.lock(); queue && queue->open()) return queue;
  completion_reader_class();
  auto queue = std::make_shared<CompletionQueue>();
  loop.attr("add_reader")(queue->fd(), py::cast(CompletionReader{queue}));
  slot = queue;
  return queue;
}

py::object called(PyObject* result) {
  if (!result) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(result);
}

py::object running_loop() {
  static const py::handle get_running_loop = py::object(py::module_::import("asyncio").attr("get_running_loop")).release();
  return called(PyObject_CallNoArgs(get_running_loop.ptr()));
}

py::object future_on(py::handle loop) {
  static const py::handle create_future = interned("create_future");
  return called(PyObject_CallMethodNoArgs(loop.ptr(), create_future.ptr()));
}

}  // namespace

// The future's done-callback, armed for the loop's closing while the future is pending. One
// class made once: a pybind11 function object per call would cost more than the rest of
// starting a task.
class CancelRelay final : public OnLoopClose {
 public:
  using OnLoopClose::OnLoopClose;

  void operator()(py::handle future) {
    disarm();
    if (future.attr("cancelled")().cast<bool>()) fire();
  }
};

py::handle cancel_relay_class() {
  static py::handle type = [] {
    py::class_<CancelRelay> cls(class_scope("velm_native"), "_CancelRelay", py::module_local());
    cls.def("__call__", &CancelRelay::operator());
    return cls.release();
  }();
  return type;
}

std::shared_ptr<FutureTarget> make_future(std::function<void()> on_cancel) {
  cancel_relay_class();
  register_exit_handlers_once();
  drain_deferred_releases();
  py::object loop = running_loop();
  std::shared_ptr<CompletionQueue> queue = queue_of(loop);
  py::object future = future_on(loop);
  auto relay = std::make_unique<CancelRelay>(*queue, std::move(on_cancel));
  py::object callback = py::cast(relay.get(), py::return_value_policy::take_ownership);
  relay.release();
  future.attr("add_done_callback")(callback);
  return std::make_shared<FutureTarget>(FutureTarget{std::move(queue), PyRef::steal(std::move(future))});
}

void settle(std::shared_ptr<FutureTarget> target, std::unique_ptr<OutcomeMaker> outcome) {
  std::shared_ptr<CompletionQueue> queue = target->queue;
  queue->push(Completion{std::move(target), std::move(outcome)});
}

}  // namespace velm::py_bridge::detail

namespace velm::py_bridge {

OnLoopClose::OnLoopClose(std::function<void()> action)
    : OnLoopClose(*detail::queue_of(detail::running_loop()), std::move(action)) {}

OnLoopClose::OnLoopClose(detail::CompletionQueue& queue, std::function<void()> action) : action_(std::move(action)) {
  queue.arm(*this);
}

void OnLoopClose::disarm() {
  if (queue_) queue_->disarm(*this);
}

void OnLoopClose::fire() {
  std::function<void()> action = std::exchange(action_, nullptr);
  if (action) action();
}

py::object new_future() { return detail::future_on(detail::running_loop()); }

bool PendingFuture::cancelled() const {
  static const py::handle name = detail::interned("cancelled");
  return PyObject_IsTrue(detail::called(PyObject_CallMethodNoArgs(target_->future.get(), name.ptr())).ptr()) == 1;
}

void settle_now(py::handle future, const std::function<py::object()>& produce) {
  static const py::handle set_result = detail::interned("set_result");
  py::object value;
  try {
    value = produce();
  } catch (...) {
    detail::fail(future.ptr(), PyError::from_current_exception());
    return;
  }
  detail::call_setter(future.ptr(), set_result, value);
}

py::object settled_future(const std::function<py::object()>& produce) {
  py::object future = new_future();
  settle_now(future, produce);
  return future;
}

}  // namespace velm::py_bridge
