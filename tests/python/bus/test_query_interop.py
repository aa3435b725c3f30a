"""Requests and replies between our bus and a real eclipse-zenoh peer, both ways, with the
payloads crossing byte for byte in the codec's form."""

import asyncio
import json
import threading

import pytest
import velm_native
import zenoh

from bus_helpers import (CODEC_EXAMPLES, PROBE_BYTES, PROBE_TEXT, assert_numbered_in_order, linked,
                         read_with_random_cancels, run, send_numbered_steadily, until, until_we_reach)

SETUPS = [("peer", "ours"), ("router", "theirs")]
SETUP_IDS = [f"{mode}-{listener}-listens" for mode, listener in SETUPS]
ENCODED = dict(CODEC_EXAMPLES)
NO_REPLIES = "Query error: No replies received \u2014 query may have timed out or no callable is listening"


def their_get(peer, key, payload: bytes, timeout: float = 5.0):
    """Every reply of one get of theirs, as ("ok" | "err", payload bytes), unconsolidated."""
    replies = peer.get(key, payload=payload, timeout=timeout, consolidation=zenoh.ConsolidationMode.NONE)
    out = []
    for reply in replies:
        if reply.ok is not None:
            out.append(("ok", reply.ok.payload.to_bytes()))
        else:
            out.append(("err", reply.err.payload.to_bytes()))
    return out


async def until_they_reach(peer, key):
    """Sends their probe get until our queryable on key answers it."""
    seen = []

    async def attempt():
        seen.extend(await asyncio.to_thread(their_get, peer, key, PROBE_BYTES, 0.2))

    await until(lambda: seen, attempt)


def upper(text):
    return text.upper()


def raise_bad(_):
    raise ValueError("bad")


def three_chunks(text, sender):
    for i in range(3):
        sender.send(f"{i}:{text}")


@pytest.mark.parametrize(("mode", "listener"), SETUPS, ids=SETUP_IDS)
def test_their_get_against_our_queryable_and_callable(mode, listener):
    async def scenario():
        async with linked(mode, listener) as (bus, peer):
            echo = await velm_native.Callable.create(bus, "ours/echo")
            await echo.start()
            plain = await velm_native.Queryable.create(bus, "ours/plain")
            await plain.run(upper)
            as_json = await velm_native.Queryable.create(bus, "ours/json")
            await as_json.run_json(lambda value: {"got": value})
            streamed = await velm_native.Queryable.create(bus, "ours/stream")
            await streamed.run_stream(three_chunks)
            stream_echo = await velm_native.Queryable.create(bus, "ours/stream-echo")
            await stream_echo.run_stream(lambda text, sender: sender.send(text))
            failing = await velm_native.Queryable.create(bus, "ours/fail")
            await failing.run(raise_bad)
            for key in ("ours/echo", "ours/plain", "ours/json", "ours/stream", "ours/stream-echo", "ours/fail"):
                await until_they_reach(peer, key)

            def get(key, payload):
                return asyncio.to_thread(their_get, peer, key, payload)

            for text, payload in CODEC_EXAMPLES:
                assert await get("ours/echo", payload) == [("ok", payload)]
                assert await get("ours/stream-echo", payload) == [("ok", payload)]
            assert await get("ours/plain", ENCODED["abc"]) == [("ok", b"ABC" + b"\xff" * 5)]
            assert await get("ours/json", b'{"b":1}' + b"\xff") == [("ok", ENCODED_JSON)]
            assert await get("ours/stream", ENCODED["abc"]) == [
                ("ok", f"{i}:abc".encode() + b"\xff" * 3) for i in range(3)]
            assert await get("ours/fail", ENCODED["abc"]) == [("err", b"Handler error: Query error: ValueError: bad")]
            # No payload, or not a bus payload: no reply at all, and serving goes on.
            assert await asyncio.to_thread(lambda: list(peer.get("ours/plain", timeout=5.0))) == []
            assert await get("ours/stream", None) == []
            assert await get("ours/plain", b"\x01\x02") == []
            assert await get("ours/plain", ENCODED[""]) == [("ok", ENCODED[""])]

    run(scenario(), 90)


ENCODED_JSON = b'{"got":{"b":1}}' + bytes.fromhex("8F000000F1FFFFFF")


@pytest.mark.parametrize(("mode", "listener"), SETUPS, ids=SETUP_IDS)
def test_our_query_and_caller_against_their_queryable(mode, listener):
    async def scenario():
        async with linked(mode, listener) as (bus, peer):
            requests = []
            held = []  # queries held back from the time-out case, released at the end

            def on_query(query):
                payload = query.payload.to_bytes() if query.payload is not None else b""
                key = str(query.key_expr)
                if key == "theirs/echo":
                    requests.append(payload)
                    query.reply(query.key_expr, payload)
                elif key == "theirs/fail":
                    query.reply_err(b"nope")
                elif key == "theirs/many":
                    for i in range(3):
                        query.reply(query.key_expr, f"chunk{i}".encode() + b"\xff" * 2)
                elif key == "theirs/silent":
                    held.append(query)
                    return
                query.drop()

            queryables = [peer.declare_queryable(key, on_query)
                          for key in ("theirs/echo", "theirs/fail", "theirs/many", "theirs/silent")]
            query = await until_we_reach(bus, "theirs/echo")
            requests.clear()
            for text, payload in CODEC_EXAMPLES:
                assert await query.query_text(text) == text
            assert requests == [payload for _, payload in CODEC_EXAMPLES]
            caller = await velm_native.Caller.create(bus, "theirs/echo")
            assert await caller.call_text("called") == "called"

            failing = await velm_native.Query.create(bus, "theirs/fail")
            with pytest.raises(RuntimeError) as raised:
                await failing.query_text("x")
            assert str(raised.value) == "Query error: nope"
            iterator = await failing.stream_text("x")
            with pytest.raises(RuntimeError) as raised:
                await iterator.__anext__()
            assert str(raised.value) == "Query error: nope"
            with pytest.raises(StopAsyncIteration, match="Stream complete"):
                await iterator.__anext__()

            silent = await velm_native.Query.create(bus, "theirs/silent")
            with pytest.raises(RuntimeError) as raised:
                await silent.query_text_timeout_ms("x", 300)
            assert str(raised.value) == NO_REPLIES

            many = await velm_native.Query.create(bus, "theirs/many")
            # Unconsolidated, every reply on the one key arrives; consolidated, one of them.
            assert [chunk async for chunk in await many.stream_text("x")] == ["chunk0", "chunk1", "chunk2"]
            assert await many.query_text("x") in {"chunk0", "chunk1", "chunk2"}

            for q in held:
                q.drop()
            for queryable in queryables:
                queryable.undeclare()

    run(scenario(), 90)


def test_nexts_cancelled_at_random_against_their_steady_stream_keep_every_chunk_in_order():
    """Their queryable streams numbered chunks with short pauses, so that calls often wait and
    have their chunk handed over while the loop is busy; about half the calls are cancelled.
    Several short streams rather than one long one: each must end within the 10 s a stream has,
    also on a loaded machine."""
    count = 1000

    def stream_numbers(query):
        send_numbered_steadily(lambda payload: query.reply(query.key_expr, payload), count, 3)
        query.drop()

    def on_query(query):
        if query.payload is not None and query.payload.to_bytes() == PROBE_BYTES:
            query.reply(query.key_expr, PROBE_BYTES)
            query.drop()
            return
        threading.Thread(target=stream_numbers, args=(query,)).start()

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            queryable = peer.declare_queryable("theirs/steady", on_query)
            query = await until_we_reach(bus, "theirs/steady")
            for seed in range(6):
                iterator = await query.stream_text("go")
                got, cancelled = await read_with_random_cancels(iterator.__anext__, count, seed)
                assert_numbered_in_order(got, count)
                with pytest.raises(StopAsyncIteration, match="^Stream complete$"):
                    await iterator.__anext__()
                assert cancelled > count // 20  # the calls cancelled before their chunk came
            queryable.undeclare()

    run(scenario(), 90)
