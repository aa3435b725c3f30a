"""Holding the blocking-pool threads that Python callbacks may take, with subscriber callbacks
waiting at gates: a callback that comes meanwhile waits its turn."""
import asyncio
import contextlib
import threading

import velm_native

from blocking_gate import Gate

CALLBACK_SLOTS = 1024  # Python callbacks that may hold a blocking-pool thread at once


async def held_callbacks(bus, topic: str, gate: Gate, count: int):
    """count subscribers on topic, each with a callback that waits at the gate once a message
    comes; one message is sent. Returns how to stop them once the gate is open."""
    subscribers = [await velm_native.Subscriber.create(bus, topic) for _ in range(count)]
    loops = [asyncio.ensure_future(s.run(gate.wait)) for s in subscribers]
    await bus.publish_text(topic, "x")  # delivered to the session's own subscribers in the call

    async def end():
        await asyncio.gather(*(s.stop() for s in subscribers))
        await asyncio.gather(*loops, return_exceptions=True)

    return end


@contextlib.asynccontextmanager
async def every_slot_held(bus):
    """Every callback slot held, one at a gate of its own; yields drained(), which frees that one
    slot and returns once every callback that was waiting has had its turn: they run one after
    another on its thread, in order, before a probe callback sent last."""
    first, rest = Gate(hold_seconds=120), Gate(hold_seconds=120)
    probed = threading.Event()
    probe = await velm_native.Subscriber.create(bus, "slots/probe")
    probing = asyncio.ensure_future(probe.run(lambda _: probed.set()))
    ends = []
    try:
        ends.append(await held_callbacks(bus, "slots/first", first, 1))
        assert await asyncio.to_thread(first.arrivals, 1) == 1
        ends.append(await held_callbacks(bus, "slots/rest", rest, CALLBACK_SLOTS - 1))
        assert await asyncio.to_thread(rest.arrivals, CALLBACK_SLOTS - 1, 60) == CALLBACK_SLOTS - 1

        async def drained():
            await bus.publish_text("slots/probe", "x")
            first.open()
            assert await asyncio.to_thread(probed.wait, 30), "the waiting callbacks never had their turn"

        yield drained
    finally:
        first.open()
        rest.open()
        # The next test finds the slots free, not taken by callbacks still on their way out.
        for gate in (first, rest):
            await asyncio.to_thread(gate.all_left)
        await probe.stop()
        await asyncio.gather(probing, return_exceptions=True)
        for end in ends:
            await end()
