"""Streams cut at their deadline: whichever side's clock runs out first, the reader is told of
the time-out after the replies that came, never a clean end it would take for a finished
stream. Our readers wait the session's 10 s; the race is repeated on many streams at once."""

import asyncio
import json
import threading

import pytest
import velm_native
import zenoh

from bus_helpers import PROBE_BYTES, encode, linked, run, until_we_reach
from llm_standin.conversation import chat_stream
from llm_standin.pytest_plugin import llm_standin  # noqa: F401  (the fixture)

STREAMS = 8  # of each kind at once, each a draw of the race
STALL_LIMIT = 60  # seconds a stalled server waits for its release at most, so a failing test ends
TIMED_OUT = "Operation timed out"


async def read_to_the_end(query, request):
    """The chunks of one stream, and the text of the error that ended it (None for a clean end)."""
    got = []
    try:
        async for chunk in await query.stream_text(request):
            got.append(chunk)
    except RuntimeError as error:
        return got, str(error)
    return got, None


async def our_queryables(bus, release):
    """Streams of our queryables that send two chunks and then stall."""

    def two_then_stall(_request, sender):
        sender.send("a")
        sender.send("b")
        release.wait(STALL_LIMIT)

    served = []
    for i in range(STREAMS):
        queryable = await velm_native.Queryable.create(bus, f"cut/ours/{i}")
        await queryable.run_stream(two_then_stall)
        served.append(queryable)
    queries = [await velm_native.Query.create(bus, f"cut/ours/{i}") for i in range(STREAMS)]
    return served, [read_to_the_end(query, "x") for query in queries]


async def their_queryables(bus, peer, held):
    """Streams of an eclipse-zenoh queryable that sends two chunks and holds the query."""

    def on_query(query):
        if query.payload is not None and query.payload.to_bytes() == PROBE_BYTES:
            query.reply(query.key_expr, PROBE_BYTES)
            query.drop()
            return
        query.reply(query.key_expr, encode("a"))
        query.reply(query.key_expr, encode("b"))
        held.append(query)

    queryable = peer.declare_queryable("cut/theirs/*", on_query)
    await until_we_reach(bus, "cut/theirs/probe")
    queries = [await velm_native.Query.create(bus, f"cut/theirs/{i}") for i in range(STREAMS)]
    return queryable, [read_to_the_end(query, "x") for query in queries]


async def served_agents(bus, standin):
    """Streamed runs of served agents whose model sends two pieces and then stalls; each request
    tells the server the same 10 s the reader waits, so the server cuts the run as it gives up."""
    reply = chat_stream(texts=["a", "b", "never"])
    head = sum(len(f"data: {json.dumps(e, separators=(',', ':'))}\n\n".encode()) for e in reply["sse"][:2])
    standin.script({**reply, "steps": [{"send": head}, {"wait": "stalled"}], "times": STREAMS})
    servers, reads = [], []
    for i in range(STREAMS):
        agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="served", model="m",
                                                                      base_url=standin.http_base, api_key="k"))
        servers.append(await agent.as_callable_server(f"cut/served/{i}", bus))
        query = await velm_native.Query.create(bus, f"cut/served/{i}")
        request = json.dumps({"method": "stream_run", "task": "go", "timeout_ms": 10000})
        reads.append(read_to_the_end(query, request))
    return servers, reads


def text_events(chunks):
    return [json.loads(chunk)["result"]["event"].get("text") for chunk in chunks]


def test_a_stream_cut_at_its_deadline_reads_as_timed_out(llm_standin):  # noqa: F811
    release = threading.Event()

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            held = []
            try:
                ours, our_reads = await our_queryables(bus, release)
                theirs, their_reads = await their_queryables(bus, peer, held)
                servers, served_reads = await served_agents(bus, llm_standin)
                outcomes = await asyncio.gather(*our_reads, *their_reads, *served_reads)
                return outcomes[:STREAMS], outcomes[STREAMS:2 * STREAMS], outcomes[2 * STREAMS:]
            finally:
                release.set()
                llm_standin.release("stalled")
                for query in held:
                    query.drop()

    ours, theirs, served = run(scenario(), 60)
    assert ours == [(["a", "b"], TIMED_OUT)] * STREAMS
    assert theirs == [(["a", "b"], TIMED_OUT)] * STREAMS
    assert [(text_events(chunks), error) for chunks, error in served] == [(["a", "b"], TIMED_OUT)] * STREAMS


@pytest.mark.parametrize("attachment", [b"v=1;deadline_ms=1500", b"v=1;deadline_ms=1500;stream=0f6c2a4e-1"],
                         ids=["get", "stream"])
def test_their_reader_of_our_stream_cut_at_its_deadline_gets_the_time_out(attachment):
    """An eclipse-zenoh get naming our deadline, 1.5 s, as its own time-out: after the two
    chunks comes the error reply "Timeout", from its library or from us, never a clean end
    alone."""
    rounds = 3
    release = threading.Event()

    def two_then_stall(_request, sender):
        sender.send("a")
        sender.send("b")
        release.wait(STALL_LIMIT)

    def their_get(peer, key):
        replies = peer.get(key, payload=encode("x"), attachment=attachment, timeout=1.5,
                           consolidation=zenoh.ConsolidationMode.NONE)
        return [("ok", r.ok.payload.to_bytes()) if r.ok is not None else ("err", r.err.payload.to_bytes())
                for r in replies]

    async def scenario():
        async with linked("peer", "theirs") as (bus, peer):
            served = []
            try:
                for i in range(STREAMS * rounds):
                    served.append(await velm_native.Queryable.create(bus, f"cut/read-by-them/{i}"))
                    await served[-1].run_stream(two_then_stall)
                probe = await velm_native.Queryable.create(bus, "cut/read-by-them/probe")
                await probe.start()
                for _ in range(200):
                    if await asyncio.to_thread(their_get, peer, "cut/read-by-them/probe"):
                        break
                    await asyncio.sleep(0.05)
                outcomes = []
                for r in range(rounds):
                    keys = [f"cut/read-by-them/{r * STREAMS + i}" for i in range(STREAMS)]
                    outcomes += await asyncio.gather(*(asyncio.to_thread(their_get, peer, key) for key in keys))
                return outcomes
            finally:
                release.set()

    # Ours and then their library's may both come: each says the same.
    def read(replies):
        return replies[:2], set(replies[2:])

    chunks = [("ok", encode("a")), ("ok", encode("b"))]
    assert [read(replies) for replies in run(scenario(), 90)] == [(chunks, {("err", b"Timeout")})] * (STREAMS * rounds)
