"""Helpers shared by the bus tests: loopback endpoints, eclipse-zenoh peers, waiting for
declarations to propagate."""

import asyncio
import contextlib
import json
import pathlib
import random
import re
import socket
import struct
import time

import zenoh

# The worked examples of the bus payload: text and its exact bytes on the wire.
CODEC_EXAMPLES = [
    ("", bytes.fromhex("FFFFFFFFFFFFFFFF")),
    ("abc", bytes.fromhex("616263FFFFFFFFFF")),
    ("abcdefgh", bytes.fromhex("6162636465666768")),
    ("abcdefghijkl", b"abcdefghijkl" + bytes.fromhex("8C000000F4FFFFFF")),
    ("a" * 100, b"a" * 100 + bytes.fromhex("A40100009CFFFFFF")),
    ("h\u00e9llo w\u00f6rld \u2014 \U0001F600", "h\u00e9llo w\u00f6rld \u2014 \U0001F600".encode() + bytes.fromhex("96000000EAFFFFFF")),
    # Longer than a Zenoh batch, so it travels in fragments.
    ("z" * 70000, b"z" * 70000 + bytes.fromhex("B0450400" "90EEFEFF")),
]


def encode(text: str) -> bytes:
    """The bus payload of a text: up to 8 bytes inline, padded with 0xFF; longer ones followed by
    their length (tagged) and the offset back to their start."""
    raw = text.encode()
    if len(raw) <= 8:
        return raw + b"\xff" * (8 - len(raw))
    length = (len(raw) & 0x3F) | 0x80 | ((len(raw) >> 6) << 8)
    return raw + struct.pack("<Ii", length, -len(raw))


README = pathlib.Path(__file__).resolve().parents[3] / "README.md"


def readme_section_code(title: str) -> str:
    """The Python code blocks of one section of the README, joined."""
    section = README.read_text().split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    return "\n".join(re.findall(r"```python\n(.*?)```", section, re.S))


PROBE_TEXT = "probe"
PROBE_BYTES = bytes.fromhex("70726F6265FFFFFF")


def run(coro, timeout: float = 30):
    """Runs a scenario on a fresh event loop, bounded in time."""
    return asyncio.run(asyncio.wait_for(coro, timeout))


def on_local_bus(body, topic: str) -> None:
    """Runs body(bus, subscriber) with a bus that has no endpoints and a subscriber on topic:
    a session delivers its own publications locally."""
    import velm_native

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            await body(bus, await velm_native.Subscriber.create(bus, topic))
        finally:
            await bus.close()

    run(scenario())


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def zenoh_config(mode: str = "peer", listen=(), connect=()):
    """An eclipse-zenoh configuration on explicit endpoints only, without scouting."""
    config = zenoh.Config()
    config.insert_json5("mode", json.dumps(mode))
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", json.dumps(list(listen)))
    config.insert_json5("connect/endpoints", json.dumps(list(connect)))
    return config


async def until(condition, attempt=None, *, tries: int = 200, pause: float = 0.05):
    """Repeats attempt() until condition() holds: declarations travel between sessions
    with no signal of their arrival, so a probe is sent until one gets through."""
    for _ in range(tries):
        if attempt is not None:
            await attempt()
        if condition():
            return
        await asyncio.sleep(pause)
    raise AssertionError("the condition never held")


def their_puts_read_by(peer, key: str, subscriber, arrived: list):
    """For until(): sender(payload) is an attempt that puts payload on key from their side,
    then appends every text our subscriber has to arrived."""
    def sender(payload):
        async def send():
            peer.put(key, payload)
            while (text := await subscriber.recv_with_timeout_ms(50)) is not None:
                arrived.append(text)

        return send

    return sender


async def until_we_reach(bus, key):
    """A Query of ours on key, once a probe query has been answered through it."""
    import velm_native

    query = await velm_native.Query.create(bus, key)
    seen = []

    async def attempt():
        try:
            seen.append(await query.query_text_timeout_ms(PROBE_TEXT, 200))
        except RuntimeError:
            pass

    await until(lambda: seen, attempt)
    return query


@contextlib.asynccontextmanager
async def linked(mode: str, listener: str):
    """Our bus in `mode` and an eclipse-zenoh peer, joined over one loopback endpoint on which
    `listener` ("ours" or "theirs") listens and the other side connects."""
    import velm_native

    endpoint = f"tcp/127.0.0.1:{free_port()}"
    if listener == "ours":
        bus = await velm_native.Bus.create(velm_native.BusConfig(mode=mode, listen=[endpoint]))
        peer = zenoh.open(zenoh_config(connect=[endpoint]))
    else:
        peer = zenoh.open(zenoh_config(listen=[endpoint]))
        bus = await velm_native.Bus.create(velm_native.BusConfig(mode=mode, connect=[endpoint]))
    try:
        yield bus, peer
    finally:
        await bus.close()
        peer.close()


def send_numbered_steadily(send, count: int, seed: int):
    """Sends "0" .. str(count - 1) through send, with short random pauses, so that a reader
    keeping up often waits and has its text handed over while its loop is busy."""
    rng = random.Random(seed)
    for i in range(count):
        send(encode(str(i)))
        time.sleep(rng.choice([0, 0, 0.0001, 0.0005]))


async def read_with_random_cancels(call, count: int, seed: int):
    """Makes calls (each returning a future) until count values came, cancelling about half of
    them at random moments, some after the loop was kept busy so that a value handed over
    meanwhile waits in the loop's queue. Returns the values and the number cancelled; a call
    that gives None (nothing came in time) ends the reading."""
    rng = random.Random(seed)
    got, cancelled = [], 0
    while len(got) < count:
        pending = call()
        for _ in range(rng.randrange(3)):
            await asyncio.sleep(0)
        if rng.random() < 0.2:
            time.sleep(0.0001)
        if rng.random() < 0.5 and not pending.done():
            pending.cancel()
            cancelled += 1
        try:
            value = await pending
        except asyncio.CancelledError:
            continue
        if value is None:
            break
        got.append(value)
    return got, cancelled


def assert_numbered_in_order(got, count: int):
    """got holds the texts "0" .. str(count - 1), each once, in order."""
    assert len(got) == count, f"{count - len(got)} lost"
    misplaced = sum(text != str(i) for i, text in enumerate(got))
    assert misplaced == 0, f"{misplaced} of {count} out of order"
