/*
 * Runs Python scripts in the embedded interpreter against the bridge_hooks module to check how
 * native asio tasks surface as asyncio futures. Each PythonCase pairs a description with its
 * script, and expect_python_cases runs them in turn. The scripts check that a future belongs to
 * the calling loop and how native errors and StopIteration reach Python. They also cover
 * cancellation reaching the native task, the order and batching of settlements, releasing held
 * values after a loop closes, and keeping two threads' loops apart.
 */
#include <iterator>

#include "python_harness.hpp"

namespace velm::testing {
namespace {

// Native work finishes on other threads, so the cancellation and release scripts poll for up to
// five seconds instead of checking once. CountingLoop counts reader callbacks, so one wake-up
// proves all 300 outcomes were delivered together, in the order given. In the settle-once script,
// index 0 is settled twice and cancelled index 1 once, yet makes stays at 2: outcomes are built
// only for the first settle of 0 and for 2. After the loop closes, a later asyncio.run lets
// deferred drops release the weakly referenced value.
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
    {"outcomes settle in the order the tasks finished, all at one wake-up of the loop", R"(
class CountingLoop(asyncio.SelectorEventLoop):
    wakeups = 0
    def add_reader(self, fd, callback, *args):
        def counted(*a):
            CountingLoop.wakeups += 1
            callback(*a)
        super().add_reader(fd, counted, *args)
async def main():
    batch = bridge_hooks.ManualBatch(300)
    futures = batch.futures()
    seen = []
    for f in futures:
        f.add_done_callback(lambda f: seen.append(f.result()))
    order = list(range(299, -1, -1))
    batch.settle(order)
    await asyncio.gather(*futures)
    assert seen == order, seen[:10]
    assert CountingLoop.wakeups == 1, CountingLoop.wakeups
loop = CountingLoop()
loop.run_until_complete(main())
loop.close()
)"},
    {"a future is settled once, and a cancelled one never", R"(
import sys
unraisable = []
sys.unraisablehook = unraisable.append
async def main():
    batch = bridge_hooks.ManualBatch(3)
    twice, cancelled, last = batch.futures()
    cancelled.cancel()
    await asyncio.sleep(0)
    batch.settle([0, 1, 0, 2])
    assert await last == 2 and await twice == 0
    assert cancelled.cancelled()
    assert batch.makes() == 2, batch.makes()
asyncio.run(main())
sys.unraisablehook = sys.__unraisablehook__
assert unraisable == [], unraisable
)"},
    {"a loop closed with outcomes pending drops them and releases what they hold", R"(
import gc, weakref
class Value: pass
async def start():
    value = Value()
    held = weakref.ref(value)
    bridge_hooks.echo_after(value, 1)
    return held, bridge_hooks.ManualBatch(50)
loop = asyncio.new_event_loop()
held, batch = loop.run_until_complete(start())
batch.settle(list(range(50)))  # queued while the loop is not running, never drained
loop.close()
import time
deadline = time.monotonic() + 5
while held() is not None and time.monotonic() < deadline:
    async def another():  # a later call settles the drops deferred off the lock
        await bridge_hooks.echo_after(None, 1)
    asyncio.run(another())
    gc.collect()
assert held() is None
batch.settle(list(range(50)))  # after the close: dropped without a crash
assert batch.makes() == 0
)"},
    {"two loops in two threads each get only their own outcomes", R"(
results = {}
def worker(tag):
    async def main():
        loop = asyncio.get_running_loop()
        futures = [bridge_hooks.echo_after((tag, i), 1 + i % 3) for i in range(200)]
        assert all(f.get_loop() is loop for f in futures)
        results[tag] = await asyncio.gather(*futures)
    asyncio.run(main())
threads = [threading.Thread(target=worker, args=(tag,)) for tag in ("a", "b")]
for t in threads: t.start()
for t in threads: t.join(30)
for tag in ("a", "b"):
    assert results[tag] == [(tag, i) for i in range(200)], tag
)"},
    {"a StopIteration from the outcome still ends the awaitable", R"(
async def main():
    def raise_stop(_):
        raise StopIteration("done")
    try:
        await bridge_hooks.call_python(raise_stop, None)
    except RuntimeError as e:
        assert "StopIteration" in str(e) and isinstance(e.__cause__, StopIteration), repr(e)
    else:
        raise AssertionError("no error")
asyncio.run(asyncio.wait_for(main(), 10))
)"},
};

// One gtest covers every row, and SCOPED_TRACE-style naming comes from each case's description.
TEST(AsyncioBridge, SettlesFuturesFromNativeTasks) {
  expect_python_cases(std::begin(kBridgeCases), std::end(kBridgeCases));
}

}  // namespace
}  // namespace velm::testing
