"""A served agent works only for callers still waiting: requests carry their caller's time-out,
in the request or as the deadline in the query's attachment, so runs whose callers gave up
neither start nor go on, and a fresh call is answered at once; a request with neither runs to
its end. Past its bound of held queries the server answers busy."""
import asyncio
import json
import time

import pytest
import velm_native
import zenoh

from bus_helpers import free_port, zenoh_config
from llm_standin.conversation import chat_reply
from served_agents import served_agent
from test_rpc_wire import ENDPOINT as WIRE_ENDPOINT, peer, their_get  # noqa: F401 (a fixture)
from test_served_agents import ENDPOINT, with_served_client
from wire import decode, encode

FLOOD = 200
MODEL_DELAY = 3
HELD_BOUND = 256


def test_runs_for_callers_who_left_end_with_them(standin):
    standin.script({**chat_reply("Final Answer: late"), "head_delay": MODEL_DELAY, "times": FLOOD + 1})

    async def body(client, bus, caller):
        impatient = await caller.rpc_client(ENDPOINT, bus, timeout=1.0)
        began = time.monotonic()
        outcomes = await asyncio.gather(*(impatient.llm_run(f"task {i}") for i in range(FLOOD)),
                                        return_exceptions=True)
        gave_up = time.monotonic() - began
        patient = await caller.rpc_client(ENDPOINT, bus, timeout=30.0)
        began = time.monotonic()
        answer = await patient.llm_run("fresh")
        return outcomes, gave_up, answer, time.monotonic() - began

    outcomes, gave_up, answer, answered_in = with_served_client(standin, body, timeout=90)
    assert all(isinstance(o, RuntimeError) for o in outcomes), [o for o in outcomes if not isinstance(o, RuntimeError)]
    assert gave_up < 10
    assert answer == {"text": "late"}
    assert answered_in < 3 * MODEL_DELAY, "the fresh call waited behind abandoned runs"
    assert len(standin.requests()) < FLOOD // 4, "LLM calls were made for callers who had left"


def flood(standin, request, count):
    """Sends count copies of the request at once from an eclipse-zenoh peer while every model call
    hangs; the replies as (kind, text, seconds since the first query)."""
    # Runs that get their turn just before their time-out call the model too: every call hangs.
    standin.script({**chat_reply("never"), "head_delay": 30, "times": HELD_BOUND})
    port = free_port()
    with served_agent(listen=[f"tcp/127.0.0.1:{port}"], endpoint=ENDPOINT, base_url=standin.http_base):
        peer = zenoh.open(zenoh_config(connect=[f"tcp/127.0.0.1:{port}"]))
        try:
            deadline = time.monotonic() + 20
            while not their_get(peer, ENDPOINT, encode('{"method":"tool/list"}'), 0.5):
                assert time.monotonic() < deadline, "the served agent was never reached"
            began = time.monotonic()
            replies = []  # (kind, text, seconds since the first query), appended on zenoh's threads

            def arrived(reply):
                if reply.ok is not None:
                    replies.append(("ok", decode(reply.ok.payload.to_bytes()), time.monotonic() - began))
                else:
                    replies.append(("err", reply.err.payload.to_bytes().decode(), time.monotonic() - began))

            for _ in range(count):
                peer.get(ENDPOINT, arrived, payload=request, timeout=15.0, consolidation=zenoh.ConsolidationMode.NONE)
            while len(replies) < count and time.monotonic() - began < 15:
                time.sleep(0.05)
        finally:
            peer.close()
    return replies


def test_queries_past_the_bound_are_answered_busy_at_once(standin):
    extra = 44
    request = encode(json.dumps({"method": "llm/run", "task": "wait", "timeout_ms": 3000}))
    replies = flood(standin, request, HELD_BOUND + extra)
    busy = [(text, at) for kind, text, at in replies if kind == "err"]
    answered = [text for kind, text, _ in replies if kind == "ok"]
    assert [text for text, _ in busy] == [f"server busy: {HELD_BOUND} queries waiting"] * extra
    assert all(at < 2 for _, at in busy), "busy answers waited"
    assert answered == ['{"ok":false,"result":null,"error":"the caller\'s time-out passed"}'] * HELD_BOUND


def test_large_queries_past_the_byte_bound_are_answered_busy(standin):
    # 1 MiB tasks: the 64 MiB of queries held is reached long before the count bound.
    request = encode(json.dumps({"method": "llm/run", "task": "x" * (1 << 20), "timeout_ms": 10000}))
    sent = 120
    replies = flood(standin, request, sent)
    busy = [text for kind, text, _ in replies if kind == "err"]
    answered = [text for kind, text, _ in replies if kind == "ok"]
    assert len(busy) + len(answered) == sent
    assert all(text.startswith("server busy: ") and text.endswith(" queries waiting") for text in busy), set(busy)
    # The queries held stay within 64 MiB with every one of them.
    assert len(answered) <= (64 << 20) // len(request), "held past the byte bound"


NO_REPLIES = "Query error: No replies received \u2014 query may have timed out or no callable is listening"
HELD = 4  # seconds the stand-in holds the reply of a run that is to be cut
CUT = '{"ok":false,"result":null,"error":"the caller\'s time-out passed"}'
# (attachment, the request's timeout_ms, what the peer hears)
CARRIED_DEADLINES = [
    ("attachment alone", b"v=1;deadline_ms=1000", None, [("ok", CUT)]),
    ("attachment earlier than timeout_ms", b"v=1;deadline_ms=1000", 30000, [("ok", CUT)]),
    ("timeout_ms earlier than the attachment", b"v=1;deadline_ms=30000", 1000, [("ok", CUT)]),
    ("unknown fields skipped", b"v=1;x=y;deadline_ms=1000;z", None, [("ok", CUT)]),
    ("neither", None, None, [("ok", '{"ok":true,"result":{"text":"late"},"error":null}')]),
    ("unknown version: no deadline", b"v=2;deadline_ms=1000", None,
     [("ok", '{"ok":true,"result":{"text":"late"},"error":null}')]),
]


def tasks_sent(standin):
    """The tasks of each request the stand-in got, with how its reply ended."""
    return [([m["content"] for m in r["json"]["messages"] if m["role"] == "user"], r["outcome"])
            for r in standin.requests()]


@pytest.mark.parametrize("attachment, timeout_ms, heard", [c[1:] for c in CARRIED_DEADLINES],
                         ids=[c[0] for c in CARRIED_DEADLINES])
def test_a_run_is_cut_at_the_deadline_its_query_carries(standin, peer, attachment, timeout_ms, heard):
    """From an eclipse-zenoh peer: the deadline in the attachment cuts a run as `timeout_ms`
    does, the earlier of the two wins, and the cut run leaves nothing in the conversation."""
    standin.script({**chat_reply("Final Answer: late"), "head_delay": HELD}, chat_reply("Final Answer: next"))
    request = {"method": "llm/run", "task": "held"}
    if timeout_ms is not None:
        request["timeout_ms"] = timeout_ms
    replies = peer.get(WIRE_ENDPOINT, payload=encode(json.dumps(request)), attachment=attachment, timeout=30.0)
    assert [(kind, decode(body)) for kind, body in ours(replies)] == heard
    cut = heard[0][1] == CUT
    assert standin.wait_for_ended(1)
    next_run = ours(peer.get(WIRE_ENDPOINT, payload=encode('{"method":"llm/run","task":"next"}'), timeout=30.0))
    assert [decode(body) for _, body in next_run] == ['{"ok":true,"result":{"text":"next"},"error":null}']
    kept = [] if cut else ["held"]
    assert standin.wait_for_ended(2)  # noted a moment after the reply went out
    assert tasks_sent(standin) == [(["held"], "client_gone" if cut else "complete"), ([*kept, "next"], "complete")]


def ours(replies):
    """(kind, payload) of each reply of an eclipse-zenoh get."""
    return [("ok", r.ok.payload.to_bytes()) if r.ok is not None else ("err", r.err.payload.to_bytes()) for r in replies]


def test_a_query_whose_carried_deadline_passed_on_arrival_never_starts(standin, peer):
    """Let go unanswered, as a plain queryable lets such a query go: the peer's get ends with no
    reply long before its own time-out, and the model is never asked."""
    began = time.monotonic()
    replies = ours(peer.get(WIRE_ENDPOINT, payload=encode('{"method":"llm/run","task":"late"}'),
                            attachment=b"v=1;deadline_ms=0", timeout=20.0))
    assert replies == []
    assert time.monotonic() - began < 10, "the query was held to the peer's own time-out"
    assert standin.requests() == []


def test_our_querys_deadline_cuts_a_run_whose_request_names_none(standin):
    """A request of our own Query without `timeout_ms`: its attachment's deadline still cuts the
    run, which leaves nothing behind."""
    standin.script({**chat_reply("Final Answer: late"), "head_delay": HELD}, chat_reply("Final Answer: next"))

    async def body(client, bus, caller):
        query = await velm_native.Query.create(bus, ENDPOINT)
        try:  # the server's cut and the query's own time-out race
            heard = await query.query_text_timeout_ms('{"method":"llm/run","task":"held"}', 1000)
        except RuntimeError as error:
            heard = str(error)
        assert await asyncio.to_thread(standin.wait_for_ended, 1)
        return heard, await client.llm_run("next")

    heard, answer = with_served_client(standin, body)
    assert heard in (CUT, NO_REPLIES)
    assert answer == {"text": "next"}
    assert standin.wait_for_ended(2)
    assert tasks_sent(standin) == [(["held"], "client_gone"), (["next"], "complete")]
