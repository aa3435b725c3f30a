// Native tasks exposed to the embedded interpreter, to drive the bridge from asyncio.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include "velm/asyncio_bridge.hpp"
#include "velm/json_convert.hpp"
#include "velm/py_stream_iterator.hpp"
#include "velm/python_calls.hpp"

namespace velm::testing {
namespace {

namespace py = pybind11;
using py_bridge::PyRef;

// The asyncio test expects the display text, "Sample error: " plus the input, to reach Python as a
// RuntimeError.
struct SampleError {
  std::string what;
  std::string display() const { return "Sample error: " + what; }
};

// Global so it persists across calls; Python reads it through cancelled_count to see whether a
// cancelled future ended its native task.
std::atomic<int> g_cancelled{0};

// Waits on a timer from the running executor, then returns the id of the thread that resumed it as
// text. Python therefore gets a non-empty string made on a runtime thread.
asio::awaitable<std::string> thread_name_after(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  std::ostringstream id;
  id << std::this_thread::get_id();
  co_return id.str();
}

// Completes at once with an error result, never with a value.
asio::awaitable<Result<int, SampleError>> fail_with(std::string what) { co_return err(SampleError{std::move(what)}); }

// The hour-long timer only ends early through cancellation. The abort arrives as system_error, is
// counted, then rethrown so the task still ends as aborted.
asio::awaitable<int> wait_until_cancelled() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
    ++g_cancelled;
    throw;
  }
  co_return 0;
}

// Futures settled by hand from a thread of their own, to pin down what the loop sees: values
// are the futures' indexes, and makes counts the outcomes built.
struct ManualBatch {
  // One future target per index, in index order, and settle looks them up by that index.
  std::vector<std::shared_ptr<py_bridge::detail::FutureTarget>> targets;
  // Incremented inside each outcome lambda, so it counts outcomes actually built, not settle
  // requests. It is shared so the lambdas can hold the counter on their own.
  std::shared_ptr<std::atomic<int>> makes = std::make_shared<std::atomic<int>>(0);

  explicit ManualBatch(int n) {
    for (int i = 0; i < n; ++i) targets.push_back(py_bridge::detail::make_future([] {}));
  }

  py::list futures() const {
    py::list out;
    for (const auto& target : targets) out.append(target->future.object());
    return out;
  }

  // Pushes the outcomes in the given order from another thread and returns when all are
  // queued; the loop stays inside this call meanwhile, so it sees them all at its next turn.
  void settle(const std::vector<int>& order) {
    // Releases the GIL while the pusher runs and is joined, so work on the pusher thread that
    // needs the GIL doesn't wait on this blocked thread.
    py::gil_scoped_release released;
    // Capturing by reference is sound only because join() returns before this frame ends.
    std::thread pusher([&] {
      for (int i : order) {
        // Each lambda copies its index and the shared counter, so it can run after this loop has
        // moved on.
        py_bridge::detail::settle(targets.at(i), [i, makes = makes]() -> py::object {
          ++*makes;
          return py::int_(i);
        });
      }
    });
    pusher.join();
  }
};

// Sends "0" .. str(items - 1), then fails as a broken producer would.
asio::awaitable<void> send_then_fail(int items, py_bridge::StreamFeed feed) {
  for (int i = 0; i < items; ++i) {
    py_bridge::StreamText text{py_bridge::StreamText::Kind::Item, std::to_string(i)};
    // A false result means the receiver is gone, so the producer stops quietly instead of
    // throwing.
    const bool delivered = co_await feed.send(std::move(text));
    if (!delivered) co_return;
  }
  // Reached only after every item was delivered, so a consumer sees all items before the failure.
  throw std::runtime_error("producer broke");
}

// Error texts cross as RuntimeError so Python can assert on them.
template <class T>
py::object text_result_to_asyncio(asio::awaitable<Result<T, std::string>> task) {
  // A failed Result becomes a Python ValueError. For PyOutcome, a held exception is raised again,
  // and otherwise the held object is returned.
  return py_bridge::to_asyncio(std::move(task), [](Result<T, std::string> r) -> py::object {
    if (!r) throw py::value_error(r.error());
    if constexpr (std::is_same_v<T, py_bridge::PyOutcome>) {
      if (!*r) r->error().raise();
      return (*r)->object();
    } else {
      return py::cast(*r);
    }
  });
}

}  // namespace

// The scripts reach every hook through this embedded module name.
PYBIND11_EMBEDDED_MODULE(bridge_hooks, m) {
  m.def("thread_name_after", [](int ms) {
    return py_bridge::to_asyncio(thread_name_after(std::chrono::milliseconds(ms)),
                                 [](std::string s) -> py::object { return py::str(s); });
  });
  // result_to_asyncio maps only the value side here. The asyncio test expects the error side to
  // arrive as RuntimeError with its display text.
  m.def("fail_with", [](std::string what) {
    return py_bridge::result_to_asyncio(fail_with(std::move(what)), [](int v) -> py::object { return py::int_(v); });
  });
  m.def("wait_until_cancelled", [] {
    return py_bridge::to_asyncio(wait_until_cancelled(), [](int v) -> py::object { return py::int_(v); });
  });
  m.def("cancelled_count", [] { return g_cancelled.load(); });
  // Reuses the timer task and ignores the thread name. The borrowed PyRef is kept by the converter
  // until the outcome is built or dropped, and the close test watches for its release.
  m.def("echo_after", [](py::object value, int ms) {
    return py_bridge::to_asyncio(thread_name_after(std::chrono::milliseconds(ms)),
                                 [value = PyRef::borrow(value)](std::string) { return value.object(); });
  });
  py::class_<ManualBatch>(m, "ManualBatch")
      .def(py::init<int>())
      .def("futures", &ManualBatch::futures)
      .def("settle", &ManualBatch::settle)
      .def("makes", [](const ManualBatch& b) { return b.makes->load(); });
  m.def("call_python", [](py::object fn, py::object arg) {
    // Both the function and its argument are wrapped for use from tasks and reached through ->,
    // and the call is built only when the task runs it.
    auto call = [fn = py_bridge::share_with_tasks(PyRef::borrow(fn)), arg = py_bridge::share_with_tasks(PyRef::borrow(arg))] {
      return py_bridge::PyCall(fn->object(), arg->object());
    };
    // Passes the outcome through unchanged, so text_result_to_asyncio decides whether to raise it
    // or return its object.
    auto keep = [](py_bridge::PyOutcome outcome) { return outcome; };
    return text_result_to_asyncio(py_bridge::call_python(std::move(call), keep));
  });
  m.def("to_json_text", [](py::handle value) { return py_bridge::py_to_json(value).dump(); });
  m.def("from_json_text", [](const std::string& text) { return py_bridge::json_to_py(Json::parse(text)); });
  m.def("failing_stream", [](int items) {
    // The feed goes to the producer task and the receiver to the Python iterator, so items and the
    // final failure travel from one to the other.
    py_bridge::StreamEnds ends = py_bridge::open_stream();
    py_bridge::run_producer(send_then_fail(items, ends.feed), ends.feed);
    return py_bridge::make_stream_iterator(std::move(ends.receiver));
  });
  m.def("invoke_string", [](py::object fn, std::string payload) {
    auto call = [fn = py_bridge::share_with_tasks(PyRef::borrow(fn)), payload = std::move(payload)] {
      return py_bridge::PyCall(fn->object(), py::str(payload));
    };
    // read_str turns the Python return value into the task's result.
    return text_result_to_asyncio(py_bridge::call_python(std::move(call), &py_bridge::read_str));
  });
}

}  // namespace velm::testing
