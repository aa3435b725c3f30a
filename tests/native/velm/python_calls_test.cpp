/*
 * Drives the bridge's call paths from asyncio code run in the embedded interpreter. call_python
 * hands back a handler's value or exception unchanged and runs the handler off the caller's
 * thread, whether it is a plain function or a coroutine. invoke_string passes a text payload and
 * returns text. Its failures arrive as ValueError whose text is "TypeName: message", or "Query
 * error: " when the handler returns None. Each case runs in its own fresh namespace, one after
 * another.
 */
#include <iterator>

#include "python_harness.hpp"

namespace velm::testing {
namespace {

// The non-coroutine awaitable fails inside asyncio.run, and that error comes back through
// invoke_string's ValueError text. The last case needs four pool threads at once: the barrier's
// 10-second timeout breaks it if fewer run side by side, and four distinct thread ids are
// asserted.
const PythonCase kCallCases[] = {
    {"a plain handler's result comes back as it is, made on a thread of the blocking pool", R"(
caller = threading.get_ident()
def handler(x):
    return [x, x], threading.get_ident()
async def main():
    value, thread = await bridge_hooks.call_python(handler, 3)
    assert value == [3, 3] and thread != caller
asyncio.run(main())
)"},
    {"a coroutine handler runs to completion in its own loop off the caller's thread", R"(
caller = threading.get_ident()
async def handler(x):
    await asyncio.sleep(0.001)
    return (x * 2, threading.get_ident())
async def main():
    value, thread = await bridge_hooks.call_python(handler, 21)
    assert value == 42 and thread != caller
asyncio.run(main())
)"},
    {"a raising handler's exception is raised unchanged", R"(
class Custom(Exception):
    pass
def handler(x):
    raise Custom("nope")
async def main():
    try:
        await bridge_hooks.call_python(handler, 1)
    except Custom as e:
        assert str(e) == "nope"
    else:
        raise AssertionError("no error")
asyncio.run(main())
)"},
    {"an awaitable that is not a coroutine fails in asyncio.run", R"(
class Odd:
    def __await__(self):
        yield
async def main():
    try:
        await bridge_hooks.invoke_string(lambda x: Odd(), "1")
    except ValueError as e:
        assert str(e).startswith("ValueError: a coroutine was expected"), str(e)
    else:
        raise AssertionError("no error")
asyncio.run(main())
)"},
    {"errors become 'TypeName: message' texts", R"(
def handler(x):
    raise KeyError("x")
async def main():
    try:
        await bridge_hooks.invoke_string(handler, "1")
    except ValueError as e:
        assert str(e) == "KeyError: 'x'", str(e)
    else:
        raise AssertionError("no error")
asyncio.run(main())
)"},
    {"a string handler gets the payload and returns text", R"(
async def main():
    assert await bridge_hooks.invoke_string(lambda s: s.upper(), "héllo") == "HÉLLO"
    async def coro(s):
        return s[::-1]
    assert await bridge_hooks.invoke_string(coro, "abc") == "cba"
asyncio.run(main())
)"},
    {"a string handler returning None is a query error", R"(
async def main():
    try:
        await bridge_hooks.invoke_string(lambda s: None, "x")
    except ValueError as e:
        assert str(e).startswith("Query error: ") and "NoneType" in str(e), str(e)
    else:
        raise AssertionError("no error")
asyncio.run(main())
)"},
    {"four handlers run side by side on pool threads, plain or coroutines", R"(
barrier = threading.Barrier(4, timeout=10)
def handler(x):
    barrier.wait()  # all must be running at once to pass
    return threading.get_ident()
async def async_handler(x):
    return handler(x)
async def main():
    calls = [bridge_hooks.call_python(h, 1) for h in (handler, handler, async_handler, async_handler)]
    assert len(set(await asyncio.gather(*calls))) == 4
asyncio.run(main())
)"},
};

// Runs every case in table order; a failing case is reported under its name and the rest still
// run.
TEST(PythonCalls, CallHandlersFromNativeTasks) { expect_python_cases(std::begin(kCallCases), std::end(kCallCases)); }

}  // namespace
}  // namespace velm::testing
