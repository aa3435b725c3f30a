"""What waits in a queryable's inbox: bounded by bytes as well as by count, queries whose
queriers gave up let go when it is full, and the busy and time-out errors read the same on a
stream as on a single query."""

import asyncio
import json
import pathlib
import sys
import threading

import velm_native

from bus_helpers import free_port, run, until
from serving_helpers import on_bus, serve

QUEUE_BOUND = 256
NO_REPLIES = "Query error: No replies received \u2014 query may have timed out or no callable is listening"
HERE = str(pathlib.Path(__file__).resolve().parent)

# An eclipse-zenoh peer that sends `total` queries of `size` bytes at once, says "quiet" once no
# reply came for 2 s (the flood has arrived), then prints every outcome once all came.
FLOODING_PEER = r"""
import json, sys, threading, time
sys.path.insert(0, sys.argv[1])
import zenoh
from bus_helpers import encode, zenoh_config

endpoint, total, size = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
session = zenoh.open(zenoh_config(connect=[endpoint]))
reached_by = time.monotonic() + 30
while not any(r.ok is not None for r in session.get("big/q", payload=encode("probe"), timeout=1.0)):
    assert time.monotonic() < reached_by, "the queryable was never reached"
lock, outcomes = threading.Lock(), []

def on_reply(reply):
    text = "ok" if reply.ok is not None else reply.err.payload.to_bytes().decode(errors="replace")
    with lock:
        outcomes.append(text)

def count():
    with lock:
        return len(outcomes)

payload = encode("b" * size)
for _ in range(total):
    session.get("big/q", on_reply, payload=payload, timeout=120.0)
seen, still_since, give_up = count(), time.monotonic(), time.monotonic() + 60
while time.monotonic() - still_since < 2.0 and time.monotonic() < give_up:
    time.sleep(0.05)
    if count() != seen:
        seen, still_since = count(), time.monotonic()
print("quiet", flush=True)
give_up = time.monotonic() + 90
while count() < total and time.monotonic() < give_up:
    time.sleep(0.05)
with lock:
    print(json.dumps(outcomes), flush=True)
session.close()
"""


def resident_bytes() -> int:
    for line in pathlib.Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def held_handler(release: threading.Event, handled: list):
    """Answers a probe at once; holds every other query until `release` is set."""

    async def handler(text):
        if text == "probe":
            return text
        handled.append(len(text))
        while not release.is_set():
            await asyncio.sleep(0.01)
        return "done"

    return handler


def test_large_queries_wait_only_up_to_the_byte_bound():
    """300 queries of 1 MB from an eclipse-zenoh peer in its own process at a queryable held on
    its first one: the server holds a bounded amount (no more than 256 such queries would
    take), and the queries past the bound get the busy reply at once."""
    total, size = 300, 1_000_000
    release, handled = threading.Event(), []

    async def scenario():
        endpoint = f"tcp/127.0.0.1:{free_port()}"
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
        peer = None
        try:
            keep = await serve(bus, "big/q", "run", held_handler(release, handled))
            before = resident_bytes()
            peer = await asyncio.create_subprocess_exec(
                sys.executable, "-c", FLOODING_PEER, HERE, endpoint, str(total), str(size),
                stdout=asyncio.subprocess.PIPE)
            assert await asyncio.wait_for(peer.stdout.readline(), 120) == b"quiet\n"
            grown = resident_bytes() - before
            release.set()
            outcomes = json.loads(await asyncio.wait_for(peer.stdout.readline(), 120))
            assert await asyncio.wait_for(peer.wait(), 30) == 0
            del keep
        finally:
            release.set()
            if peer is not None and peer.returncode is None:
                peer.kill()
                await peer.wait()
            await bus.close()
        assert len(outcomes) == total
        busy = [text for text in outcomes if text != "ok"]
        assert all(text.startswith("server busy: ") and text.endswith(" queries waiting") for text in busy), set(busy)
        # One is handled, and 64 MiB hold 67 of them waiting (a 68th would pass the bound); far
        # fewer than the 256 the count alone lets wait.
        assert 60 <= total - len(busy) <= 1 + (64 << 20) // size
        assert grown < 250 * 2**20, f"the server grew by {grown / 2**20:.0f} MiB"

    run(scenario(), 300)


def test_a_stream_reads_the_busy_and_time_out_errors_as_a_single_query_does():
    """Behind a held query: a stream that waits queued until its 10 s time-out, then the inbox
    filled; one more stream and one more single query both get the busy text."""
    release, handled = threading.Event(), []

    async def body(bus):
        keep = await serve(bus, "texts/q", "run", held_handler(release, handled))
        query = await velm_native.Query.create(bus, "texts/q")
        held = asyncio.ensure_future(query.query_text_timeout_ms("held", 60000))
        await until(lambda: handled)
        queued = await query.stream_text("queued")
        waiting = [asyncio.ensure_future(query.query_text_timeout_ms(str(i), 60000)) for i in range(QUEUE_BOUND)]
        try:
            await until(lambda: any(f.done() for f in waiting))  # the inbox is full
            busy = f"Query error: server busy: {QUEUE_BOUND} queries waiting"
            turned_away = await query.stream_text("one more")
            try:
                await turned_away.__anext__()
                raise AssertionError("the stream was served")
            except RuntimeError as error:
                assert str(error) == busy
            try:
                await query.query_text_timeout_ms("one more", 60000)
                raise AssertionError("the query was served")
            except RuntimeError as error:
                assert str(error) == busy
            try:
                await asyncio.wait_for(queued.__anext__(), 30)
                raise AssertionError("the queued stream was served")
            except RuntimeError as error:
                assert str(error) == NO_REPLIES
        finally:
            release.set()
        outcomes = await asyncio.gather(held, *waiting, return_exceptions=True)
        assert [str(o) for o in outcomes if isinstance(o, Exception)] == [busy]
        del keep

    on_bus(body, 120)
