"""Helpers of the request and reply tests: a bus of its own for each scenario, and serving a
topic in one call."""

import contextlib
import threading
import time

import velm_native

from bus_helpers import run


def on_bus(body, timeout: float = 60) -> None:
    """Runs body(bus) on a bus without endpoints: its queries reach its own queryables."""

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            await body(bus)
        finally:
            await bus.close()

    run(scenario(), timeout)


async def serve(bus, topic: str, how: str = "start", handler=None, created_with=None):
    """A Queryable on topic, serving with `how` ("start", "run", "run_json" or "run_stream")."""
    queryable = await velm_native.Queryable.create(bus, topic, created_with)
    if how == "start":
        await queryable.start()
    else:
        await getattr(queryable, how)(handler)
    return queryable


async def ask(bus, topic: str, payload: str, timeout_ms: int = 5000) -> str:
    query = await velm_native.Query.create(bus, topic)
    return await query.query_text_timeout_ms(payload, timeout_ms)


async def collect(iterator):
    return [chunk async for chunk in iterator]


def endless_stream(request, sender):
    """Sends until the stream is ended; each send raises once nobody reads it."""
    for i in range(100_000):
        sender.send(f"{request}:{i}")
        time.sleep(0.005)


def endless_stream_timed(ended: dict):
    """endless_stream as a handler that notes, by request, how long it streamed."""

    def handler(request, sender):
        started = time.monotonic()
        with contextlib.suppress(RuntimeError):
            endless_stream(request, sender)
        ended[request] = time.monotonic() - started

    return handler


def dropped_or_held(release: threading.Event, started: list):
    """A stream handler that notes each request. A "dropped" one streams until it is stopped,
    which is its deadline when its drop went unheard; any other answers with its request once
    `release` is set."""

    def handler(request, sender):
        started.append(request)
        if request == "dropped":
            with contextlib.suppress(RuntimeError):
                endless_stream(request, sender)
            return
        release.wait(30)
        sender.send(request)

    return handler


async def streams_dropped_after_three_chunks(query, rounds: int):
    """Rounds of `async for ... break` after 3 chunks of an endless stream: each next round is
    served at once, not after the abandoned stream's deadline."""
    for round_ in range(rounds):
        started = time.monotonic()
        got = []
        async for chunk in await query.stream_text(str(round_)):
            got.append(chunk)
            if len(got) == 3:
                break
        assert got == [f"{round_}:{i}" for i in range(3)]
        assert time.monotonic() - started < 3.0, f"round {round_} waited for the stream before it"


async def first_chunk_soon(query, text: str):
    """A stream whose handler answers at once gives its first chunk within 3 s, not once a
    stream served before it has run to its deadline."""
    asked = time.monotonic()
    first = await anext(await query.stream_text(text), None)
    waited = time.monotonic() - asked
    assert (first, waited < 3.0) == (text, True), f"{first!r} after {waited:.1f} s"
