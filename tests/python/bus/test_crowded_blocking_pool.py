"""Python callbacks that block never take every thread of the blocking pool: with as many of
them blocked as the pool has threads, a query still hears back at once (its answer, or that the
server is busy, never silence), and other blocking work, such as opening a session, still runs.
Callbacks that wait on other callbacks have threads enough for both."""
import asyncio
import time

import pytest
import velm_native

from blocking_gate import Gate
from callback_slots import CALLBACK_SLOTS, held_callbacks
from serving_helpers import on_bus, serve

POOL_THREADS = CALLBACK_SLOTS + 512  # the blocking pool's cap: other work keeps 512 of its own
NESTED = 512  # callbacks that may wait on another callback each, all at once


async def blocked_subscriber_callbacks(bus, gate):
    """One message to as many subscribers as the pool has threads, each callback held at the gate."""
    return await held_callbacks(bus, "crowd/s", gate, POOL_THREADS)


async def handlers_of_given_up_queries(bus, gate):
    """As many queryables as the pool has threads, each handler held at the gate after its querier
    gave up."""
    servers = [await serve(bus, f"crowd/q/{i}", "run", gate.wait) for i in range(POOL_THREADS)]
    queries = [await velm_native.Query.create(bus, f"crowd/q/{i}") for i in range(POOL_THREADS)]
    await asyncio.gather(*(q.query_text_timeout_ms("x", 300) for q in queries), return_exceptions=True)

    async def end():
        servers.clear()

    return end


@pytest.mark.parametrize("blocked", [blocked_subscriber_callbacks, handlers_of_given_up_queries],
                         ids=["subscriber callbacks", "handlers of given-up queries"])
def test_callbacks_blocked_by_the_pools_worth_leave_queries_an_answer_and_other_work_a_thread(blocked):
    gate = Gate()

    async def body(bus):
        served = await serve(bus, "crowd/probe", "run", lambda text: text.upper())
        probe = await velm_native.Query.create(bus, "crowd/probe")
        assert await probe.query_text_timeout_ms("ready", 5000) == "READY"
        end = await blocked(bus, gate)
        try:
            assert await asyncio.to_thread(gate.arrivals, 100) >= 100
            try:
                heard = await probe.query_text_timeout_ms("now", 5000)
            except RuntimeError as e:
                heard = str(e)
            other = await asyncio.wait_for(velm_native.Bus.create(velm_native.BusConfig(listen=[])), 10)
            await other.close()
        finally:
            gate.open()
        assert heard in ("NOW", "Query error: server busy: no thread free for the handler")
        await end()
        del served

    on_bus(body, timeout=120)


def test_callbacks_that_each_wait_on_another_callback_all_finish():
    """NESTED async subscriber callbacks run at once, each publishing to a subscriber of its own
    whose async callback answers, and awaiting that answer: every one hears back."""
    finished, returned = [], []

    async def body(bus):
        answers = [await velm_native.Subscriber.create(bus, f"nest/back/{i}") for i in range(NESTED)]
        inner = [await velm_native.Subscriber.create(bus, f"nest/in/{i}") for i in range(NESTED)]
        outer = [await velm_native.Subscriber.create(bus, "nest/out") for _ in range(NESTED)]

        def answering(i):
            async def answer(_):
                await bus.publish_text(f"nest/back/{i}", "done")

            return answer

        def asking(i):
            async def ask(_):
                await bus.publish_text(f"nest/in/{i}", "x")
                if await answers[i].recv_with_timeout_ms(30000) == "done":
                    finished.append(i)
                returned.append(i)

            return ask

        loops = [asyncio.ensure_future(s.run(answering(i))) for i, s in enumerate(inner)]
        loops += [asyncio.ensure_future(s.run(asking(i))) for i, s in enumerate(outer)]
        began = time.monotonic()
        await bus.publish_text("nest/out", "x")
        while len(returned) < NESTED and time.monotonic() - began < 90:
            await asyncio.sleep(0.1)
        await asyncio.gather(*(s.stop() for s in inner + outer))
        await asyncio.gather(*loops, return_exceptions=True)

    on_bus(body, timeout=150)
    assert sorted(finished) == list(range(NESTED)), f"{NESTED - len(finished)} never heard back"
