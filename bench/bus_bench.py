"""Bus throughput and round-trip latency, query round trips and streamed replies, through
velm_native's Python API and through eclipse-zenoh's, with the same payload sizes, over one
loopback TCP link between two sessions in this process. Prints the figures and the ratios
(ours / eclipse-zenoh; for pub/sub also against eclipse-zenoh with its shared memory off, so
both cross the same TCP link), with eclipse-zenoh driven from asyncio (its callbacks hand each sample
to the loop with call_soon_threadsafe) as a second reference for pub/sub. Then the bare bridge:
a native task completing on a runtime thread, awaited from asyncio, against the same hop done
in Python.

Run with the built modules on PYTHONPATH:  python3 bench/bus_bench.py [--quick]
(velm_bridge_bench is built beside velm_native with -DVELM_BUILD_BENCH=ON.)
It moves itself into a private network namespace first, so no scout leaves the machine.
"""

import argparse
import asyncio
import contextlib
import json
import os
import queue
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python", "bus"))
from private_network import enter_private_network  # noqa: E402

SIZES = [16, 1024, 64 * 1024]
QUERY_SIZES = [16, 1024]
IDLE_LIMIT = 2.0  # seconds without a delivery that end a throughput run (dropped messages)


def free_endpoint() -> str:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"tcp/127.0.0.1:{s.getsockname()[1]}"


class Counter:
    """Counts deliveries from any thread and remembers when the last one came."""

    def __init__(self):
        self.count = 0
        self.last = time.perf_counter()
        self.lock = threading.Lock()

    def hit(self, _=None):
        with self.lock:
            self.count += 1
            self.last = time.perf_counter()

    def wait_for(self, wanted: int) -> float:
        while True:
            with self.lock:
                if self.count >= wanted or time.perf_counter() - self.last > IDLE_LIMIT:
                    return self.last
            time.sleep(0.001)


# ---- eclipse-zenoh ----


def zenoh_pair(shared_memory: bool = True):
    """Two sessions over one TCP link; with shared_memory (the library's default), large
    payloads between them travel through shared memory instead, which velm_native's bus
    does not use."""
    import zenoh

    endpoint = free_endpoint()

    def config(**endpoints):
        c = zenoh.Config()
        c.insert_json5("scouting/multicast/enabled", "false")
        if not shared_memory:
            c.insert_json5("transport/shared_memory/enabled", "false")
        for key, value in endpoints.items():
            c.insert_json5(f"{key}/endpoints", json.dumps(value))
        return c

    a = zenoh.open(config(listen=[endpoint]))
    b = zenoh.open(config(connect=[endpoint]))
    return a, b


def wait_declared(put, received) -> None:
    for _ in range(400):
        put()
        if received():
            return
        time.sleep(0.01)
    raise RuntimeError("declaration never arrived")


def zenoh_throughput(size: int, count: int, shared_memory: bool = True) -> float:
    a, b = zenoh_pair(shared_memory)
    counter = Counter()
    sub = b.declare_subscriber("bench/tp", counter.hit)
    payload = b"x" * size
    wait_declared(lambda: a.put("bench/tp", payload), lambda: counter.count > 0)
    time.sleep(0.2)
    base = counter.count
    start = time.perf_counter()
    for _ in range(count):
        a.put("bench/tp", payload)
    end = counter.wait_for(base + count)
    rate = (counter.count - base) / (end - start)
    sub.undeclare()
    a.close()
    b.close()
    return rate


def zenoh_round_trip(size: int, rounds: int, shared_memory: bool = True) -> float:
    a, b = zenoh_pair(shared_memory)
    echo = b.declare_subscriber("bench/ping", lambda s: b.put("bench/pong", s.payload))
    pongs = a.declare_subscriber("bench/pong")
    payload = b"x" * size
    wait_declared(lambda: a.put("bench/ping", payload), lambda: pongs.try_recv() is not None)
    while pongs.try_recv() is not None:
        pass
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        a.put("bench/ping", payload)
        pongs.recv()
        times.append(time.perf_counter() - start)
    echo.undeclare()
    pongs.undeclare()
    a.close()
    b.close()
    return statistics.median(times)


# ---- eclipse-zenoh driven from asyncio ----


async def zenoh_asyncio_throughput(size: int, count: int) -> float:
    a, b = zenoh_pair()
    loop = asyncio.get_running_loop()
    counter = Counter()
    sub = b.declare_subscriber("bench/tp", lambda _: loop.call_soon_threadsafe(counter.hit))
    payload = b"x" * size
    await velm_wait_declared(lambda: asyncio.to_thread(a.put, "bench/tp", payload), lambda: counter.count > 0)
    await asyncio.sleep(0.2)
    base = counter.count
    start = time.perf_counter()
    for _ in range(count):
        a.put("bench/tp", payload)
    while counter.count < base + count and time.perf_counter() - counter.last < IDLE_LIMIT:
        await asyncio.sleep(0.001)
    rate = (counter.count - base) / (counter.last - start)
    sub.undeclare()
    a.close()
    b.close()
    return rate


async def zenoh_asyncio_round_trip(size: int, rounds: int) -> float:
    a, b = zenoh_pair()
    loop = asyncio.get_running_loop()
    waiting = []

    def pong(_):
        if waiting:
            future = waiting.pop()
            loop.call_soon_threadsafe(lambda: future.done() or future.set_result(None))

    echo = b.declare_subscriber("bench/ping", lambda s: b.put("bench/pong", s.payload))
    pongs = a.declare_subscriber("bench/pong", pong)
    payload = b"x" * size

    async def probe():
        future = loop.create_future()
        waiting.append(future)
        a.put("bench/ping", payload)
        try:
            await asyncio.wait_for(future, 0.01)
            return True
        except asyncio.TimeoutError:
            waiting.clear()
            return False

    got = []

    async def attempt():
        if await probe():
            got.append(True)

    await velm_wait_declared(attempt, lambda: got)
    await asyncio.sleep(0.05)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        future = loop.create_future()
        waiting.append(future)
        a.put("bench/ping", payload)
        await future
        times.append(time.perf_counter() - start)
    echo.undeclare()
    pongs.undeclare()
    a.close()
    b.close()
    return statistics.median(times)


# ---- the bare bridge ----


class CountingLoop(asyncio.SelectorEventLoop):
    """Counts how often the loop is woken to read a file descriptor (the bridge's eventfd)."""

    reads = 0

    def add_reader(self, fd, callback, *args):
        def counted(*a):
            CountingLoop.reads += 1
            callback(*a)

        super().add_reader(fd, counted, *args)


async def bridge_figures(rounds: int, batch: int) -> dict:
    import velm_bridge_bench as native

    loop = asyncio.get_running_loop()
    requests = queue.SimpleQueue()

    def settle(future):
        if not future.done():
            future.set_result(0)

    def python_worker():
        while (future := requests.get()) is not None:
            loop.call_soon_threadsafe(settle, future)

    def python_hop():
        future = loop.create_future()
        requests.put(future)
        return future

    def call_soon_hop():
        future = loop.create_future()
        loop.call_soon(settle, future)
        return future

    worker = threading.Thread(target=python_worker, daemon=True)
    worker.start()
    try:
        return await bridge_runs(native, python_hop, call_soon_hop, rounds, batch)
    finally:
        requests.put(None)
        worker.join()


async def bridge_runs(native, python_hop, call_soon_hop, rounds: int, batch: int) -> dict:
    async def median_round_trip(hop) -> float:
        times = []
        for _ in range(rounds):
            start = time.perf_counter()
            await hop()
            times.append(time.perf_counter() - start)
        return statistics.median(times)

    async def per_awaitable_in_batches(hop) -> float:
        start = time.perf_counter()
        for _ in range(rounds // 10 or 1):
            await asyncio.gather(*(hop() for _ in range(batch)))
        return (time.perf_counter() - start) / ((rounds // 10 or 1) * batch)

    for hop in (native.hop, python_hop, call_soon_hop):  # warm up
        await median_round_trip(hop)
    figures = {
        "native": await median_round_trip(native.hop),
        "python": await median_round_trip(python_hop),
        "call_soon": await median_round_trip(call_soon_hop),
        "native_batch": await per_awaitable_in_batches(native.hop),
        "python_batch": await per_awaitable_in_batches(python_hop),
    }
    before = CountingLoop.reads
    await asyncio.gather(*(native.hop() for _ in range(batch)))
    figures["wakeups"] = CountingLoop.reads - before
    return figures


def print_bridge(rounds: int, batch: int) -> None:
    try:
        import velm_bridge_bench  # noqa: F401
    except ImportError:
        print("\nbare bridge: velm_bridge_bench not built (configure with -DVELM_BUILD_BENCH=ON)")
        return
    loop = CountingLoop()
    try:
        f = loop.run_until_complete(bridge_figures(rounds, batch))
    finally:
        loop.close()
    print(f"\nbare bridge round trip (median us): native {f['native'] * 1e6:.1f}, "
          f"python thread + call_soon_threadsafe {f['python'] * 1e6:.1f}, "
          f"ratio {f['native'] / f['python']:.2f}; loop.call_soon {f['call_soon'] * 1e6:.1f}")
    print(f"{batch} awaitables at once (us each): native {f['native_batch'] * 1e6:.2f}, "
          f"python {f['python_batch'] * 1e6:.2f}, ratio {f['native_batch'] / f['python_batch']:.2f}; "
          f"loop wake-ups for the native batch: {f['wakeups']}")


# ---- velm_native ----


async def velm_pair():
    """Two peers over one TCP link, in the mode of zenoh_pair's sessions."""
    import velm_native as v

    endpoint = free_endpoint()
    a = await v.Bus.create(v.BusConfig(listen=[endpoint]))
    b = await v.Bus.create(v.BusConfig(connect=[endpoint]))
    return a, b


async def velm_wait_declared(publish, received) -> None:
    for _ in range(400):
        await publish()
        if received():
            return
        await asyncio.sleep(0.01)
    raise RuntimeError("declaration never arrived")


async def velm_throughput(size: int, count: int) -> float:
    import velm_native as v

    a, b = await velm_pair()
    counter = Counter()
    sub = await v.Subscriber.create(b, "bench/tp")
    loop_done = asyncio.ensure_future(sub.run(counter.hit))
    payload = "x" * size
    await velm_wait_declared(lambda: a.publish_text("bench/tp", payload), lambda: counter.count > 0)
    await asyncio.sleep(0.2)
    base = counter.count
    start = time.perf_counter()
    for _ in range(count):  # a publish is done in the call: its awaitable comes back settled
        await a.publish_text("bench/tp", payload)
    end = await asyncio.to_thread(counter.wait_for, base + count)
    rate = (counter.count - base) / (end - start)
    await sub.stop()
    await loop_done
    await a.close()
    await b.close()
    return rate


async def velm_round_trip(size: int, rounds: int) -> float:
    import velm_native as v

    a, b = await velm_pair()
    pings = await v.Subscriber.create(b, "bench/ping")
    pongs = await v.Subscriber.create(a, "bench/pong")

    async def echo():
        while (text := await pings.recv()) is not None:
            await b.publish_text("bench/pong", text)

    echoing = asyncio.ensure_future(echo())
    payload = "x" * size

    async def probe():
        await a.publish_text("bench/ping", payload)
        return await pongs.recv_with_timeout_ms(10)

    got = []

    async def attempt():
        if (text := await probe()) is not None:
            got.append(text)

    await velm_wait_declared(attempt, lambda: got)
    while await pongs.recv_with_timeout_ms(50) is not None:
        pass
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        await a.publish_text("bench/ping", payload)
        await pongs.recv()
        times.append(time.perf_counter() - start)
    await pings.stop()
    await echoing
    await pongs.stop()
    await a.close()
    await b.close()
    return statistics.median(times)


# ---- queries: one reply per request, and streamed replies ----

STREAM_CHUNKS = 100
STREAM_RUNS = 3


@contextlib.contextmanager
def zenoh_served(key: str, answer, **probe):
    """Two eclipse-zenoh sessions, the second answering gets on key with answer(query); yields the
    first once a get with the probe's options reaches it."""
    a, b = zenoh_pair()
    queryable = b.declare_queryable(key, answer)
    wait_declared(lambda: None, lambda: any(r.ok is not None for r in a.get(key, timeout=0.2, **probe)))
    try:
        yield a
    finally:
        queryable.undeclare()
        a.close()
        b.close()


def zenoh_echo_served(payload: bytes):
    """Answers "bench/q" with each request's payload."""
    return zenoh_served("bench/q", lambda q: q.reply(q.key_expr, q.payload), payload=payload)


def zenoh_chunks_served(size: int):
    """Answers "bench/s" with STREAM_CHUNKS replies."""
    import zenoh

    chunk = b"x" * size

    def reply_chunks(query):
        for _ in range(STREAM_CHUNKS):
            query.reply(query.key_expr, chunk)

    return zenoh_served("bench/s", reply_chunks, consolidation=zenoh.ConsolidationMode.NONE)


def zenoh_query_round_trip(size: int, rounds: int) -> float:
    payload = b"x" * size
    times = []
    with zenoh_echo_served(payload) as a:
        for _ in range(rounds):
            start = time.perf_counter()
            replies = [r.ok.payload for r in a.get("bench/q", payload=payload) if r.ok is not None]
            times.append(time.perf_counter() - start)
            assert len(replies) == 1
    return statistics.median(times)


async def zenoh_asyncio_query_round_trip(size: int, rounds: int) -> float:
    """eclipse-zenoh's get with its replies handed to the loop, as an asyncio program would use it."""
    import zenoh

    loop = asyncio.get_running_loop()
    payload = b"x" * size
    times = []
    with zenoh_echo_served(payload) as a:
        for _ in range(rounds):
            start = time.perf_counter()
            replies = []
            ended = loop.create_future()
            handler = zenoh.handlers.Callback(replies.append, lambda: loop.call_soon_threadsafe(ended.set_result, None))
            a.get("bench/q", handler, payload=payload)
            await ended
            times.append(time.perf_counter() - start)
            assert len(replies) == 1
    return statistics.median(times)


def zenoh_stream_rate(size: int, rounds: int) -> float:
    import zenoh

    none = zenoh.ConsolidationMode.NONE
    received = 0
    with zenoh_chunks_served(size) as a:
        start = time.perf_counter()
        for _ in range(rounds):
            received += sum(1 for r in a.get("bench/s", payload=b"go", consolidation=none) if r.ok is not None)
        rate = received / (time.perf_counter() - start)
    assert received == rounds * STREAM_CHUNKS
    return rate


async def zenoh_asyncio_stream_rate(size: int, rounds: int) -> float:
    import zenoh

    loop = asyncio.get_running_loop()
    none = zenoh.ConsolidationMode.NONE
    received = 0
    with zenoh_chunks_served(size) as a:
        start = time.perf_counter()
        for _ in range(rounds):
            replies = asyncio.Queue()
            put = replies.put_nowait
            handler = zenoh.handlers.Callback(lambda r, put=put: loop.call_soon_threadsafe(put, r),
                                              lambda put=put: loop.call_soon_threadsafe(put, None))
            a.get("bench/s", handler, payload=b"go", consolidation=none)
            while (reply := await replies.get()) is not None:
                received += reply.ok is not None
        rate = received / (time.perf_counter() - start)
    assert received == rounds * STREAM_CHUNKS
    return rate


async def velm_until_answered(query, payload: str) -> None:
    for _ in range(400):
        try:
            await query.query_text_timeout_ms(payload, 200)
            return
        except RuntimeError:
            await asyncio.sleep(0.01)
    raise RuntimeError("declaration never arrived")


async def velm_query_round_trip(size: int, rounds: int) -> float:
    import velm_native as v

    a, b = await velm_pair()
    payload = "x" * size
    queryable = await v.Queryable.create(b, "bench/q")
    await queryable.run(lambda text: text)
    query = await v.Query.create(a, "bench/q")
    await velm_until_answered(query, payload)
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        await query.query_text(payload)
        times.append(time.perf_counter() - start)
    del queryable
    await a.close()
    await b.close()
    return statistics.median(times)


async def velm_stream_rate(size: int, rounds: int) -> float:
    import velm_native as v

    a, b = await velm_pair()
    chunk = "x" * size

    def send_chunks(_, sender):
        for _ in range(STREAM_CHUNKS):
            sender.send(chunk)

    queryable = await v.Queryable.create(b, "bench/s")
    await queryable.run_stream(send_chunks)
    query = await v.Query.create(a, "bench/s")
    await velm_until_answered(query, "go")
    start = time.perf_counter()
    received = 0
    for _ in range(rounds):
        async for _ in await query.stream_text("go"):
            received += 1
    rate = received / (time.perf_counter() - start)
    assert received == rounds * STREAM_CHUNKS
    del queryable
    await a.close()
    await b.close()
    return rate


def median_stream_rates(size: int, rounds: int) -> tuple[float, float]:
    """Ours and eclipse-zenoh's streamed rates, each the median of STREAM_RUNS runs taken in turn:
    a single run of either swings by a third on a shared machine, mostly from the transport's
    occasional millisecond stalls."""
    ours, theirs = [], []
    for _ in range(STREAM_RUNS):
        ours.append(asyncio.run(velm_stream_rate(size, rounds)))
        theirs.append(zenoh_stream_rate(size, rounds))
    return statistics.median(ours), statistics.median(theirs)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer messages, for a smoke run")
    parser.add_argument("--queries-only", action="store_true", help="only the query round trips and streams")
    parser.add_argument("--bridge-only", action="store_true", help="only the bare bridge")
    args = parser.parse_args()
    failure = enter_private_network()
    if failure:
        sys.exit(f"bus_bench: needs a private network namespace ({failure})")

    scale = 10 if args.quick else 1
    counts = {16: 100_000 // scale, 1024: 100_000 // scale, 64 * 1024: 10_000 // scale}
    rounds = {16: 2000 // scale, 1024: 2000 // scale, 64 * 1024: 500 // scale}

    if args.bridge_only:
        print_bridge(20_000 // scale, 1000)
        return
    if not args.queries_only:
        # z-tcp: eclipse-zenoh with its shared memory off, so its payloads cross the same TCP link as ours.
        print(f"{'payload':>8} | {'ours msg/s':>11} {'zenoh msg/s':>12} {'ratio':>6} {'z-tcp msg/s':>12} {'ratio':>6} "
              f"{'z+aio msg/s':>12} | {'ours rtt us':>11} {'zenoh rtt us':>12} {'ratio':>6} {'z-tcp rtt us':>12} {'ratio':>6} "
              f"{'z+aio rtt us':>12}")
        for size in SIZES:
            ours_rate = asyncio.run(velm_throughput(size, counts[size]))
            theirs_rate = zenoh_throughput(size, counts[size])
            tcp_rate = zenoh_throughput(size, counts[size], shared_memory=False)
            asyncio_rate = asyncio.run(zenoh_asyncio_throughput(size, counts[size]))
            ours_rtt = asyncio.run(velm_round_trip(size, rounds[size])) * 1e6
            theirs_rtt = zenoh_round_trip(size, rounds[size]) * 1e6
            tcp_rtt = zenoh_round_trip(size, rounds[size], shared_memory=False) * 1e6
            asyncio_rtt = asyncio.run(zenoh_asyncio_round_trip(size, rounds[size])) * 1e6
            print(f"{size:>8} | {ours_rate:>11.0f} {theirs_rate:>12.0f} {ours_rate / theirs_rate:>6.2f} "
                  f"{tcp_rate:>12.0f} {ours_rate / tcp_rate:>6.2f} {asyncio_rate:>12.0f} | "
                  f"{ours_rtt:>11.1f} {theirs_rtt:>12.1f} {ours_rtt / theirs_rtt:>6.2f} {tcp_rtt:>12.1f} {ours_rtt / tcp_rtt:>6.2f} "
                  f"{asyncio_rtt:>12.1f}")

    # Goals: query round trip at most 1.5x eclipse-zenoh's; streamed chunks per second at least 1.0x.
    query_rounds = 2000 // scale
    stream_rounds = 200 // scale
    print()
    # z+aio: eclipse-zenoh's get with its replies handed to an asyncio loop, as ours are.
    print(f"{'payload':>8} | {'ours query us':>13} {'zenoh query us':>14} {'ratio':>6} {'z+aio query us':>14} | "
          f"{'ours chunk/s':>12} {'zenoh chunk/s':>13} {'ratio':>6} {'z+aio chunk/s':>13}")
    for size in QUERY_SIZES:
        ours_query = asyncio.run(velm_query_round_trip(size, query_rounds)) * 1e6
        theirs_query = zenoh_query_round_trip(size, query_rounds) * 1e6
        asyncio_query = asyncio.run(zenoh_asyncio_query_round_trip(size, query_rounds)) * 1e6
        ours_stream, theirs_stream = median_stream_rates(size, stream_rounds)
        asyncio_stream = asyncio.run(zenoh_asyncio_stream_rate(size, stream_rounds))
        print(f"{size:>8} | {ours_query:>13.1f} {theirs_query:>14.1f} {ours_query / theirs_query:>6.2f} "
              f"{asyncio_query:>14.1f} | {ours_stream:>12.0f} {theirs_stream:>13.0f} {ours_stream / theirs_stream:>6.2f} "
              f"{asyncio_stream:>13.0f}")
    if not args.queries_only:
        print_bridge(20_000 // scale, 1000)


if __name__ == "__main__":
    main()
