// Native tasks for bus_bench.py to await: each completes on a runtime thread and settles its
// future through the bridge, as every asynchronous method of velm_native does.
#include <pybind11/pybind11.h>

#include "velm/asyncio_bridge.hpp"

namespace {

namespace py = pybind11;

velm::asio::awaitable<int> hop() { co_return 0; }

}  // namespace

PYBIND11_MODULE(velm_bridge_bench, m) {
  m.def("hop", [] { return velm::py_bridge::to_asyncio(hop(), [](int v) -> py::object { return py::int_(v); }); });
}
