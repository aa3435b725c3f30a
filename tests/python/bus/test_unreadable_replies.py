"""Replies that cannot be read as text, sent by an eclipse-zenoh queryable on a key we serve
too: every reading path passes them over for the good reply beside them, and reports the
first one's reason only when nothing readable came."""

import asyncio
import json
import threading

import pytest
import velm_native

from bus_helpers import encode, linked, run, until_we_reach

# Payloads in another form, and why each cannot be read.
UNREADABLE = [
    (b"hi", "payload of 2 bytes is shorter than the 8-byte string root"),
    (b"", "payload of 0 bytes is shorter than the 8-byte string root"),
    (b"1234567", "payload of 7 bytes is shorter than the 8-byte string root"),
    (b"\xc3\x28" + b"\xff" * 6, "invalid UTF-8 at byte 0 of the text"),
]
UNREADABLE_IDS = ["2 bytes", "empty", "7 bytes", "not UTF-8"]
GOOD_RESPONSE = json.dumps({"ok": True, "result": {"tools": []}})
ROUNDS = 3  # of each reader and order, so a reply consolidated away shows


def unreadable_queryable(peer, key, payload, after=None):
    """Their queryable on key answering payload: at once, or once `after` is set (our handler
    has run), from a thread of its own so their library's thread never waits."""

    def reply(query):
        if after is not None:
            after.wait(10)
        query.reply(query.key_expr, payload)
        query.drop()

    def on_query(query):
        if after is None:
            reply(query)
        else:
            threading.Thread(target=reply, args=(query,), daemon=True).start()

    return peer.declare_queryable(key, on_query)


async def readers(bus, key):
    """Each reading path on key, as name -> coroutine function giving what it read."""
    query = await velm_native.Query.create(bus, key)
    caller = await velm_native.Caller.create(bus, key)
    agent = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url="http://127.0.0.1:9/v1",
                                                                  api_key="sk-unused"))
    client = await agent.rpc_client(key, bus, timeout=5.0)

    async def streamed():
        return [chunk async for chunk in await query.stream_text("x")]

    return {
        "query_text": lambda: query.query_text("x"),
        "query_text_timeout_ms": lambda: query.query_text_timeout_ms("x", 5000),
        "call_text": lambda: caller.call_text("x"),
        "stream_text": streamed,
        "agent rpc": client.list,
    }


GOOD = {"query_text": "good", "query_text_timeout_ms": "good", "call_text": "good", "stream_text": ["good"],
        "agent rpc": {"tools": []}}


@pytest.mark.parametrize("payload, reason", UNREADABLE, ids=UNREADABLE_IDS)
def test_an_unreadable_reply_beside_a_good_one_is_passed_over(payload, reason):
    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            ran = threading.Event()

            def good(request):
                ran.set()
                return GOOD_RESPONSE if request.startswith("{") else "good"

            ours = await velm_native.Queryable.create(bus, "mixed/at-once")
            await ours.run(good)
            later = await velm_native.Queryable.create(bus, "mixed/after-ours")
            await later.run(good)
            theirs = [unreadable_queryable(peer, "mixed/at-once", payload),
                      unreadable_queryable(peer, "mixed/after-ours", payload, after=ran)]
            failures = []
            for key in ("mixed/at-once", "mixed/after-ours"):
                await until_we_reach(bus, key)
                for name, read in (await readers(bus, key)).items():
                    for _ in range(ROUNDS):
                        ran.clear()
                        try:
                            got = await read()
                        except RuntimeError as error:
                            got = f"raised {error}"
                        if got != GOOD[name]:
                            failures.append((key, name, got))
            for queryable in theirs:
                queryable.undeclare()
            assert failures == []

    run(scenario(), 120)


@pytest.mark.parametrize("payload, reason", UNREADABLE, ids=UNREADABLE_IDS)
def test_only_unreadable_replies_fail_with_the_reason(payload, reason):
    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            theirs = unreadable_queryable(peer, "unreadable/only", payload)
            # Nothing readable ever answers, so reaching them is probed with their reply itself.
            query = await velm_native.Query.create(bus, "unreadable/only")
            expected = f"Serialization error: {reason}"
            for _ in range(200):
                try:
                    await query.query_text_timeout_ms("x", 200)
                except RuntimeError as error:
                    if str(error) == expected:
                        break
                await asyncio.sleep(0.05)
            outcomes = {}
            for name, read in (await readers(bus, "unreadable/only")).items():
                try:
                    outcomes[name] = ("read", await read())
                except RuntimeError as error:
                    outcomes[name] = ("raised", str(error))
            theirs.undeclare()
            return outcomes

    outcomes = run(scenario(), 60)
    expected = f"Serialization error: {reason}"
    assert outcomes == {
        "query_text": ("raised", expected),
        "query_text_timeout_ms": ("raised", expected),
        "call_text": ("raised", expected),
        "stream_text": ("raised", expected),
        "agent rpc": ("raised", f"Tool execution failed: {expected}"),
    }


def test_a_stream_passes_over_unreadable_replies_between_good_ones():
    """Their stream sends good chunks with unreadable ones between them: the reader gets the
    good ones, in order, and a clean end."""
    chunks = [encode("a"), b"hi", encode("b"), b"", encode("c"), b"\xc3\x28" + b"\xff" * 6]

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):

            def on_query(query):
                for chunk in chunks:
                    query.reply(query.key_expr, chunk)
                query.drop()

            theirs = peer.declare_queryable("unreadable/among", on_query)
            query = await velm_native.Query.create(bus, "unreadable/among")
            got = []
            for _ in range(200):
                got = [chunk async for chunk in await query.stream_text("x")]
                if got:
                    break
                await asyncio.sleep(0.05)
            theirs.undeclare()
            return got

    assert run(scenario(), 60) == ["a", "b", "c"]
