"""A peer whose link stops draining holds up nobody else: the busy replies it keeps asking for
never take the runtime's threads, so other buses' queries are answered at once, and the bus
still closes."""

import asyncio
import time

import velm_native

from blocking_gate import Gate
from bus_helpers import encode, free_port, run, until, until_we_reach
from peer_process import PeerProcess
from serving_helpers import serve
from stalling_relay import StallingRelay

HELD = 12  # queryables whose handler is held and whose queue is full
QUEUE_BOUND = 256
FILL_TOPIC = "stalled/fill"

# Reads commands: "gets N" sends N gets to every held queryable, "errors N" waits until N error
# replies came; each is acknowledged with a line.
FLOODING_PEER = f"""
import time
topics = [f"stalled/q/{{i}}" for i in range({HELD})]
lock, errors = threading.Lock(), [0]
def on_reply(reply):
    if reply.err is not None:
        with lock:
            errors[0] += 1
fill = peer.declare_subscriber({FILL_TOPIC!r}, lambda sample: None)
for line in sys.stdin:
    command, count = line.split()
    if command == "gets":
        for _ in range(int(count)):
            for topic in topics:
                peer.get(topic, on_reply, payload={encode("x")!r}, timeout=60.0)
    else:
        give_up = time.monotonic() + 30
        while errors[0] < int(count) and time.monotonic() < give_up:
            time.sleep(0.01)
    print(errors[0], flush=True)
"""


def test_busy_replies_to_a_stalled_peer_hold_up_nobody_else():
    """12 queryables held with full queues; a peer behind a relay that stopped reading our side
    floods them with gets. A query from another bus is answered within a second or two all the
    while, also when the library gives up on the link after its 5 s (about 5 s when the busy
    replies waited on the runtime's threads, or in a line per queryable), and close() ends
    without an error."""
    gate = Gate(hold_seconds=120)  # held to the end, however slow the machine
    port = free_port()
    relay = StallingRelay(port)
    peer = PeerProcess(relay.endpoint, FLOODING_PEER)

    def tell(line: str) -> int:
        peer.tell(line)
        return int(peer.child.stdout.readline())

    async def scenario():
        endpoint = f"tcp/127.0.0.1:{port}"
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
        other = await velm_native.Bus.create(velm_native.BusConfig(listen=[], connect=[endpoint]))
        try:
            held = [await serve(bus, f"stalled/q/{i}", "run", gate.wait) for i in range(HELD)]
            # Served on the runtime: it answers only while the runtime's threads are free.
            probed = await serve(bus, "stalled/probe", "start")
            probe = await velm_native.Query.create(other, "stalled/probe")
            answers = []

            async def ask():
                try:
                    answers.append(await probe.query_text_timeout_ms("x", 200))
                except RuntimeError:
                    pass

            await until(lambda: answers, ask)
            await peer.start(bus)
            assert await asyncio.to_thread(tell, "gets 1") == 0
            assert await asyncio.to_thread(gate.arrivals, HELD) == HELD
            # Every queue full: the gets past its bound are turned away, so all have come.
            over = 4
            await asyncio.to_thread(tell, f"gets {QUEUE_BOUND + over}")
            assert await asyncio.to_thread(tell, f"errors {HELD * over}") == HELD * over
            relay.stall()
            # Fills the link toward the peer, so the busy replies find no room in its queue.
            for _ in range(32):
                await bus.publish_text(FILL_TOPIC, "f" * (512 << 10))
            await asyncio.to_thread(tell, "gets 50")
            slowest, started = 0.0, time.monotonic()
            while time.monotonic() - started < 7.0:
                began = time.monotonic()
                assert await probe.query_text_timeout_ms("probe", 10000) == "probe"
                slowest = max(slowest, time.monotonic() - began)
            assert slowest < 2.0, f"a query on another bus took {slowest:.1f} s"
            closing = time.monotonic()
            await asyncio.wait_for(bus.close(), 30)
            assert time.monotonic() - closing < 15.0
            del held, probed
        finally:
            gate.open()
            peer.stop()
            relay.close()
            await other.close()

    run(scenario(), 120)


STREAM_TOPIC, OTHER_TOPIC = "stalled/stream", "stalled/other"
WAIT_FOR_ROOM = 5.0  # the library's wait for room in a link's queue before it closes the link

# Asks the stream for 20 replies of 2 MiB, far more than the link and its queue hold.
STALLED_QUERIER = f"""
for line in sys.stdin:
    peer.get({STREAM_TOPIC!r}, lambda reply: None, payload={encode("big")!r}, timeout=60.0)
    print("asked", flush=True)
"""


def test_a_stalled_querier_holds_up_the_callers_of_its_queryable_alone():
    """A peer behind a relay that stopped reading asks a stream for 20 replies of 2 MiB: the
    write that finds no room waits until the library gives up on the link. Meanwhile a caller
    of another queryable, on another link, is answered at once, and a caller of the same
    queryable waits its turn, which comes with the library's 5 s (never when the wait had no
    end, after it when writes to the stalled link held up others)."""
    port = free_port()
    relay = StallingRelay(port)
    peer = PeerProcess(relay.endpoint, STALLED_QUERIER)
    writes = []

    def stream(request, sender):
        if request != "big":
            sender.send(request)
            return
        for _ in range(20):  # the writes after the link is closed are dropped by the library
            sender.send("b" * (2 << 20))
            writes.append(time.monotonic())

    async def scenario():
        endpoint = f"tcp/127.0.0.1:{port}"
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
        other = await velm_native.Bus.create(velm_native.BusConfig(listen=[], connect=[endpoint]))
        try:
            streamed = await serve(bus, STREAM_TOPIC, "run_stream", stream)
            plain = await serve(bus, OTHER_TOPIC, "run", str.upper)
            probe = await until_we_reach(other, OTHER_TOPIC)
            same = await velm_native.Query.create(other, STREAM_TOPIC)
            await peer.start(bus)
            relay.stall()
            peer.tell("ask")
            await asyncio.to_thread(peer.child.stdout.readline)
            await until(lambda: writes)  # its handler is writing: the next query waits behind it

            async def turn_on_the_same_queryable():
                began = time.monotonic()
                chunks = [chunk async for chunk in await same.stream_text("mine")]
                return chunks, time.monotonic() - began

            waiting = asyncio.ensure_future(turn_on_the_same_queryable())
            slowest, started = 0.0, time.monotonic()
            while time.monotonic() - started < WAIT_FOR_ROOM + 2.0:
                began = time.monotonic()
                assert await probe.query_text_timeout_ms("probe", 10000) == "PROBE"
                slowest = max(slowest, time.monotonic() - began)
            assert slowest < 2.0, f"a query to another queryable took {slowest:.1f} s"
            chunks, waited = await asyncio.wait_for(waiting, 30)
            assert chunks == ["mine"]
            assert waited < WAIT_FOR_ROOM + 5.0, f"the same queryable's caller waited {waited:.1f} s"
            del streamed, plain
        finally:
            peer.stop()
            relay.close()
            await other.close()
            await bus.close()

    run(scenario(), 120)
