"""Python callbacks that block never take every thread of the blocking pool: with as many of
them blocked as the pool has threads, a query still hears back at once (its answer, or that the
server is busy, never silence), and other blocking work, such as opening a session, still runs."""
import asyncio

import pytest
import velm_native

from blocking_gate import Gate
from serving_helpers import on_bus, serve

POOL_THREADS = 512  # the blocking pool's cap


async def blocked_subscriber_callbacks(bus, gate):
    """One message to as many subscribers as the pool has threads, each callback held at the gate."""
    subscribers = [await velm_native.Subscriber.create(bus, "crowd/s") for _ in range(POOL_THREADS)]
    loops = [asyncio.ensure_future(s.run(gate.wait)) for s in subscribers]
    await bus.publish_text("crowd/s", "x")  # delivered to the session's own subscribers in the call

    async def end():
        await asyncio.gather(*(s.stop() for s in subscribers))
        await asyncio.gather(*loops, return_exceptions=True)

    return end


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
