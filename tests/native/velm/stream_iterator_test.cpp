/*
 * Checks through asyncio code that a stream whose producer throws still delivers everything sent
 * before the failure. It then raises RuntimeError with the producer's message, then
 * StopAsyncIteration with "Stream complete", and "Stream exhausted" on the call after that. The
 * second case lets a producer of 100 items fill its queue and wait before failing, and shows that
 * the error still arrives after all 100 items are read.
 */
#include <iterator>

#include "python_harness.hpp"

namespace velm::testing {
namespace {

// bridge_hooks.failing_stream(n) sends "0" .. str(n - 1), then its producer throws.
const PythonCase kStreamCases[] = {
    {"a failing producer ends the stream with its error, after what it sent", R"(
async def main():
    for sent in (0, 3):  # with none, the first call may wait when the producer fails
        it = bridge_hooks.failing_stream(sent)
        got = [await it.__anext__() for _ in range(sent)]
        assert got == [str(i) for i in range(sent)], got
        try:
            await asyncio.wait_for(it.__anext__(), 10)
        except RuntimeError as e:
            assert str(e) == "stream producer failed: producer broke", str(e)
        else:
            raise AssertionError("no error")
        for end in ("Stream complete", "Stream exhausted"):
            try:
                await it.__anext__()
            except StopAsyncIteration as e:
                assert str(e) == end, str(e)
            else:
                raise AssertionError("no end")
asyncio.run(main())
)"},
    {"a producer that fails with its queue full still reaches its reader", R"(
async def main():
    it = bridge_hooks.failing_stream(100)
    await asyncio.sleep(0.05)  # the producer fills the queue and waits for room
    got = []
    try:
        while True:
            got.append(await asyncio.wait_for(it.__anext__(), 10))
    except RuntimeError as e:
        assert str(e) == "stream producer failed: producer broke", str(e)
    assert got == [str(i) for i in range(100)], got
asyncio.run(main())
)"},
};

// One test runs both stream cases in order; each failure is reported with its case name.
TEST(StreamIterator, AFailingProducerEndsTheStreamWithItsError) {
  expect_python_cases(std::begin(kStreamCases), std::end(kStreamCases));
}

}  // namespace
}  // namespace velm::testing
