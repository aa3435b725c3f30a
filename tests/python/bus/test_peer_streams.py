"""Streams served to eclipse-zenoh peers in processes of their own, written as a hostile or
sloppy peer would write them: cancel notices of any size, deadlines missing or malformed, and
streams dropped while they wait."""

import contextlib
import threading
import time
import uuid

import pytest
import velm_native

from bus_helpers import encode, free_port, run, until
from peer_process import PeerProcess
from serving_helpers import dropped_or_held, endless_stream, endless_stream_timed, first_chunk_soon, serve, streams_dropped_after_three_chunks

CANCEL_KEY = "@velm/stream/cancel"
STREAM_LIMIT = 10.0  # what a stream without a usable deadline is given


def resident_bytes() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


@contextlib.asynccontextmanager
async def bus_and_peer(script: str):
    """Our bus listening on loopback and the peer's process connected to it; serve on the bus
    before `await peer.start(bus)`, so the peer knows what is served when its script runs."""
    endpoint = f"tcp/127.0.0.1:{free_port()}"
    bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
    peer = PeerProcess(endpoint, script)
    try:
        yield bus, peer
    finally:
        peer.stop()
        await bus.close()


async def held_serving(bus, topic: str, release: threading.Event, started: list):
    """Serves dropped_or_held on topic and holds it with a first stream, "held": the
    queryable, a query on the topic, and that stream."""
    keep = await serve(bus, topic, "run_stream", dropped_or_held(release, started))
    query = await velm_native.Query.create(bus, topic)
    held = await query.stream_text("held")
    await until(lambda: started)
    return keep, query, held


def test_large_cancel_notices_are_not_kept():
    """64 notices of 8 MB on the cancel key: the serving process's memory stays flat (it kept
    about 512 MB when every notice was copied and kept), and streams dropped early still end
    at once."""
    count, size = 64, 8 << 20
    script = f"""
    notice = b"0" * {size}
    for _ in range({count}):
        peer.put({CANCEL_KEY!r}, notice, congestion_control=BLOCK)
    done()
    sys.stdin.readline()
    """

    async def scenario():
        async with bus_and_peer(script) as (bus, peer):
            keep = await serve(bus, "notices/s", "run_stream", endless_stream)
            query = await velm_native.Query.create(bus, "notices/s")
            await streams_dropped_after_three_chunks(query, 1)
            before = resident_bytes()
            await peer.start(bus)
            await peer.done()
            grown = resident_bytes() - before
            assert grown < 160 << 20, f"the process grew by {grown >> 20} MiB"
            await streams_dropped_after_three_chunks(query, 3)
            del keep

    run(scenario(), 120)


# Attachments that name no deadline a server can use, as another peer may send them.
UNUSABLE_DEADLINES = [None, b"v=1;deadline_ms=-5", b"v=1;deadline_ms=abc", b"v=1;deadline_ms=", b"v=2;deadline_ms=100"]


def test_streams_without_a_usable_deadline_end_at_the_limit():
    """A peer's gets with a 1 s time-out, one per attachment and each to a queryable of its
    own, then its session closes: every stream is cut at the limit, not served for as long as
    its handler goes on."""
    gets = "\n".join(
        f"peer.get('limit/{n}', lambda reply: None, payload={encode(str(n))!r}, attachment={attachment!r}, timeout=1.0)"
        for n, attachment in enumerate(UNUSABLE_DEADLINES))
    script = gets + "\ntime.sleep(1.5)\npeer.close()\nsys.stdin.readline()\n"
    ended = {}
    handler = endless_stream_timed(ended)

    async def scenario():
        async with bus_and_peer("import time\n" + script) as (bus, peer):
            keep = [await serve(bus, f"limit/{n}", "run_stream", handler) for n in range(len(UNUSABLE_DEADLINES))]
            await peer.start(bus)
            await until(lambda: len(ended) == len(UNUSABLE_DEADLINES), tries=int((STREAM_LIMIT + 15) / 0.05))
            assert all(elapsed < STREAM_LIMIT + 10 for elapsed in ended.values()), ended
            del keep

    run(scenario(), 120)


@pytest.mark.parametrize("dropped", [65, 256])
def test_streams_dropped_while_queued_start_no_handler(dropped):
    """Behind a held stream, a peer's streams wait, as many as may wait, and are dropped: the
    peer puts each one's cancel notice. Once the held one ends, none of them reaches the
    handler and the next stream is served at once."""
    ids = [str(uuid.uuid4()) for _ in range(dropped)]
    script = f"""
    for stream_id in {ids!r}:
        terms = f"v=1;deadline_ms=30000;stream={{stream_id}}".encode()
        peer.get("queued/s", lambda reply: None, payload={encode("dropped")!r}, attachment=terms, timeout=30.0)
    for stream_id in {ids!r}:
        peer.put({CANCEL_KEY!r}, stream_id.encode(), congestion_control=BLOCK)
    done()
    sys.stdin.readline()
    """
    release, started = threading.Event(), []

    async def scenario():
        async with bus_and_peer(script) as (bus, peer):
            keep, query, held = await held_serving(bus, "queued/s", release, started)
            await peer.start(bus)
            await peer.done()
            release.set()
            assert [chunk async for chunk in held] == ["held"]
            asked = time.monotonic()
            served = []
            while not served and time.monotonic() - asked < 10:
                with contextlib.suppress(RuntimeError):  # busy until the first dropped one is taken
                    served = [chunk async for chunk in await query.stream_text("next")]
            assert served == ["next"]
            assert time.monotonic() - asked < 3.0
            assert started == ["held", "next"]
            del keep

    run(scenario(), 120)


# What a peer may flood the cancel key with: notices of streams nobody serves, one notice
# again and again, and texts that have the form of a stream id.
NOTICE_FLOODS = {
    "unknown-ids": [str(uuid.uuid4()).encode() for _ in range(256)],
    "one-id-repeated": [str(uuid.uuid4()).encode()] * 2000,
    "short-texts": [b"a"] * 256,
}


@pytest.mark.parametrize("flood", NOTICE_FLOODS.values(), ids=NOTICE_FLOODS.keys())
def test_a_notice_flood_after_a_drop_does_not_serve_the_dropped_stream(flood):
    """A stream of ours is dropped while it waits behind a held one, then a peer floods the
    cancel key: once the held stream ends, the dropped one reaches no handler and a fresh
    stream is served at once, not after the dropped one's deadline."""
    script = f"""
    for notice in {flood!r}:
        peer.put({CANCEL_KEY!r}, notice, congestion_control=BLOCK)
    done()
    sys.stdin.readline()
    """
    release, started = threading.Event(), []

    async def scenario():
        async with bus_and_peer(script) as (bus, peer):
            keep, query, held = await held_serving(bus, "flooded/s", release, started)
            dropped = await query.stream_text("dropped")
            del dropped
            await peer.start(bus)
            await peer.done()
            release.set()
            assert [chunk async for chunk in held] == ["held"]
            await first_chunk_soon(query, "fresh")
            assert started == ["held", "fresh"]
            del keep

    run(scenario(), 120)
