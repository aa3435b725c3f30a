"""Serving that never holds Zenoh's threads back and never works for queriers who left: a full
queue turns queries away at once, a query whose querier gave up is not handled, and a stream
its querier dropped ends at once."""

import asyncio
import threading
import time

import pytest
import velm_native

from bus_helpers import PROBE_BYTES, PROBE_TEXT, free_port, linked, run, until
from serving_helpers import ask, dropped_or_held, endless_stream, first_chunk_soon, on_bus, serve, streams_dropped_after_three_chunks

QUEUE_BOUND = 256
BUSY = f"server busy: {QUEUE_BOUND} queries waiting"


def held_handler(release: threading.Event, handled: list):
    """An async handler that answers only once `release` is set."""

    async def handler(text):
        handled.append(text)
        while not release.is_set():
            await asyncio.sleep(0.01)
        return text

    return handler


def test_a_flood_of_queries_is_turned_away_while_other_traffic_flows():
    """An eclipse-zenoh peer sends 1,000 queries to a queryable stuck on its first one, then
    publishes on another topic: our subscriber gets every message at once, the queries past
    the queue's bound get the busy error at once, and the queued ones are answered later."""
    total, messages = 1000, 10
    release, handled = threading.Event(), []
    replies, replies_lock = [], threading.Lock()

    def on_reply(reply):
        with replies_lock:
            if reply.ok is not None:
                replies.append(("ok", reply.ok.payload.to_bytes()))
            else:
                replies.append(("err", reply.err.payload.to_bytes().decode()))

    def count(kind):
        with replies_lock:
            return sum(1 for k, _ in replies if k == kind)

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            keep = await serve(bus, "flood/q", "run", held_handler(release, handled))
            subscriber = await velm_native.Subscriber.create(bus, "flood/other")
            seen = []

            async def probe():
                peer.put("flood/other", PROBE_BYTES)
                if (got := await subscriber.recv_with_timeout_ms(100)) is not None:
                    seen.append(got)

            await until(lambda: seen, probe)
            while await subscriber.recv_with_timeout_ms(200) is not None:
                pass
            for _ in range(total):
                peer.get("flood/q", on_reply, payload=PROBE_BYTES, timeout=30.0)
            started = time.monotonic()
            for _ in range(messages):
                peer.put("flood/other", PROBE_BYTES)
            for _ in range(messages):
                assert await subscriber.recv_with_timeout_ms(3000) == PROBE_TEXT
            assert time.monotonic() - started < 3.0
            turned_away = total - QUEUE_BOUND - 1
            await until(lambda: count("err") >= turned_away, tries=100)
            assert time.monotonic() - started < 5.0
            release.set()
            await until(lambda: count("ok") + count("err") == total, tries=200)
            assert {text for kind, text in replies if kind == "err"} == {BUSY}
            assert QUEUE_BOUND <= count("ok") <= QUEUE_BOUND + 1
            assert {payload for kind, payload in replies if kind == "ok"} == {PROBE_BYTES}
            del keep

    run(scenario(), 60)


def test_our_querier_sees_the_busy_error():
    """One query held, the bound full, and a few more: which ones are turned away depends on
    the order of arrival, but exactly the few get the busy error, the others their answer."""
    over = 5
    release, handled = threading.Event(), []

    async def body(bus):
        keep = await serve(bus, "busy/q", "run", held_handler(release, handled))
        query = await velm_native.Query.create(bus, "busy/q")
        # The held query is taken first, so the bound counts only the ones sent after it.
        sent = [asyncio.ensure_future(query.query_text_timeout_ms("held", 20000))]
        await until(lambda: handled)
        sent += [asyncio.ensure_future(query.query_text_timeout_ms(str(i), 20000)) for i in range(QUEUE_BOUND + over)]
        try:
            await until(lambda: sum(f.done() for f in sent) == over)
        finally:
            release.set()
        outcomes = await asyncio.gather(*sent, return_exceptions=True)
        turned_away = [str(o) for o in outcomes if isinstance(o, Exception)]
        assert turned_away == [f"Query error: {BUSY}"] * over
        assert len([o for o in outcomes if isinstance(o, str)]) == QUEUE_BOUND + 1
        del keep

    on_bus(body)


def test_a_query_whose_querier_gave_up_is_not_handled():
    """The second query waits behind one being handled until its querier's time-out passed:
    its handler never runs."""
    release, handled = threading.Event(), []

    async def body(bus):
        keep = await serve(bus, "late/q", "run", held_handler(release, handled))
        first = asyncio.ensure_future(ask(bus, "late/q", "first", 20000))
        await until(lambda: handled)
        try:
            await ask(bus, "late/q", "late", 300)
            raise AssertionError("the late query was answered")
        except RuntimeError:
            pass
        release.set()
        assert await first == "first"
        assert await ask(bus, "late/q", "next") == "next"
        assert handled == ["first", "next"]
        del keep

    on_bus(body)


async def two_buses():
    """Two of our buses joined over loopback: the querier's and the server's."""
    endpoint = f"tcp/127.0.0.1:{free_port()}"
    serving = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
    asking = await velm_native.Bus.create(velm_native.BusConfig(listen=[], connect=[endpoint]))
    return serving, asking


@pytest.mark.parametrize("apart", [False, True], ids=["one-bus", "two-buses"])
def test_a_dropped_stream_frees_its_queryable_at_once(apart):
    """Rounds of `async for ... break` after 3 chunks: each next round is served at once, not
    after the abandoned stream's deadline."""

    async def scenario():
        serving, asking = await two_buses() if apart else (await velm_native.Bus.create(velm_native.BusConfig(listen=[])),) * 2
        try:
            keep = await serve(serving, "dropped/s", "run_stream", endless_stream)
            query = await velm_native.Query.create(asking, "dropped/s")
            seen = []

            async def probe():
                iterator = await query.stream_text("probe")
                try:
                    seen.append(await asyncio.wait_for(iterator.__anext__(), 0.5))
                except (StopAsyncIteration, asyncio.TimeoutError):
                    pass

            await until(lambda: seen, probe)
            await streams_dropped_after_three_chunks(query, 12)
            del keep
        finally:
            await asking.close()
            if apart:
                await serving.close()

    run(scenario(), 120)


def test_streams_dropped_while_queued_on_two_queryables_start_no_handler():
    """Two stream queryables of one bus, each held by a first stream with 200 streams of ours
    dropped behind it, more than one queue's worth in all: once the held ones end, none of the
    dropped ones reaches a handler and a fresh stream on each is served at once."""
    dropped = 200
    release, started = threading.Event(), []
    handler = dropped_or_held(release, started)

    async def body(bus):
        keep = [await serve(bus, f"dropped/{n}", "run_stream", handler) for n in range(2)]
        queries = [await velm_native.Query.create(bus, f"dropped/{n}") for n in range(2)]
        held = [await query.stream_text(f"held{n}") for n, query in enumerate(queries)]
        await until(lambda: len(started) == 2)
        for query in queries:
            for _ in range(dropped):
                stream = await query.stream_text("dropped")
                del stream
        release.set()
        for n, stream in enumerate(held):
            assert [chunk async for chunk in stream] == [f"held{n}"]
        for n, query in enumerate(queries):
            await first_chunk_soon(query, f"fresh{n}")
        assert sorted(started) == ["fresh0", "fresh1", "held0", "held1"]
        del keep

    on_bus(body, 120)


def test_send_after_close_raises():
    outcomes = []

    def handler(request, sender):
        sender.send("a")
        sender.close()
        try:
            sender.send("b")
            outcomes.append("sent")
        except RuntimeError as error:
            outcomes.append(str(error))

    async def body(bus):
        keep = await serve(bus, "closed/s", "run_stream", handler)
        query = await velm_native.Query.create(bus, "closed/s")
        assert [chunk async for chunk in await query.stream_text("x")] == ["a"]
        await until(lambda: outcomes)
        assert outcomes == ["channel closed"]
        del keep

    on_bus(body)
