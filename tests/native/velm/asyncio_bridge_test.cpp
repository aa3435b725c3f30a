#include <iterator>

#include "python_harness.hpp"

namespace velm::testing {
namespace {

const PythonCase kBridgeCases[] = {
    {"resolves on the caller's loop with a value made on a runtime thread", R"(
async def main():
    loop = asyncio.get_running_loop()
    fut = bridge_hooks.thread_name_after(1)
    assert isinstance(fut, asyncio.Future) and fut.get_loop() is loop
    name = await fut
    assert isinstance(name, str) and name
asyncio.run(main())
)"},
    {"a native error becomes RuntimeError with its display text", R"(
async def main():
    try:
        await bridge_hooks.fail_with("bad input")
    except RuntimeError as e:
        assert str(e) == "Sample error: bad input", str(e)
    else:
        raise AssertionError("no error")
asyncio.run(main())
)"},
    {"cancelling the future cancels the native task", R"(
import time
async def main():
    before = bridge_hooks.cancelled_count()
    fut = bridge_hooks.wait_until_cancelled()
    await asyncio.sleep(0.01)
    fut.cancel()
    deadline = time.monotonic() + 5
    while bridge_hooks.cancelled_count() == before and time.monotonic() < deadline:
        await asyncio.sleep(0.005)
    assert bridge_hooks.cancelled_count() == before + 1
asyncio.run(main())
)"},
    {"many tasks at once all settle", R"(
async def main():
    names = await asyncio.gather(*(bridge_hooks.thread_name_after(5) for _ in range(200)))
    assert len(names) == 200
asyncio.run(main())
)"},
    {"a task outliving its loop is dropped quietly", R"(
async def main():
    bridge_hooks.thread_name_after(50)
asyncio.run(main())
import time; time.sleep(0.1)
)"},
    {"calling without a running loop raises", R"(
try:
    bridge_hooks.thread_name_after(1)
except RuntimeError as e:
    assert "no running event loop" in str(e), str(e)
else:
    raise AssertionError("no error")
)"},
};

TEST(AsyncioBridge, SettlesFuturesFromNativeTasks) {
  expect_python_cases(std::begin(kBridgeCases), std::end(kBridgeCases));
}

}  // namespace
}  // namespace velm::testing
