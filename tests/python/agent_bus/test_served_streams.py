"""Streamed runs of a served agent that end early: at the first error they report, or when their
caller, one of our queriers, drops its stream. Either way the run makes no further model call
and runs no further tool, and the next caller is served at once. A failed run adds only its task
to the conversation all callers share; a dropped one adds nothing."""
import asyncio
import json
import threading

import pytest
import velm_native

from bus_helpers import run
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from served_agents import on_served

ENDPOINT = "agents/served"
ACT_SCHEMA = json.dumps({"type": "object", "properties": {"n": {"type": "integer"}}, "required": ["n"]})
GATE_LIMIT = 30  # seconds a tool waits for its gate at most, so a failing test still ends


class Act:
    """The served agent's one tool: records each call, then waits for its gate when it has one."""

    def __init__(self, gated=False):
        self.calls, self.entered, self.returned = [], threading.Event(), threading.Event()
        self.gate = threading.Event()
        if not gated:
            self.gate.set()

    def __call__(self, args):
        self.calls.append(args["n"])
        self.entered.set()
        self.gate.wait(GATE_LIMIT)
        self.returned.set()
        return json.dumps("acted")

    def tool(self):
        return velm_native.PythonTool("act", "Acts", "", ACT_SCHEMA, self)


def served(standin, act, body):
    """body(client, query) against an agent served in this process with the tool `act`."""
    agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="served", model="m", base_url=standin.http_base,
                                                                  api_key="k"))

    async def with_query(client, bus):
        return await body(client, await velm_native.Query.create(bus, ENDPOINT))

    return run(on_served(agent, act.tool(), with_query), 120)


def stream_request(task):
    return json.dumps({"method": "stream_run", "task": task})


def tasks_and_replies(request):
    """The conversation a request carried, without the system prompt, as (role, text) pairs."""
    out = []
    for message in request["json"]["messages"]:
        if message["role"] == "system":
            continue
        out.append((message["role"], message.get("content") or json.dumps(message.get("tool_calls"))))
    return out


def cut_after(texts, sent):
    """A streamed reply whose connection is reset once the events of the first `sent` text
    pieces are out."""
    reply = chat_stream(texts=texts)
    events = reply["sse"][:sent]
    length = sum(len(f"data: {json.dumps(e, separators=(',', ':'))}\n\n".encode()) for e in events)
    return {**reply, "steps": [{"send": length}, {"reset": True}]}


TOOL_CALL_EVENT = {"type": "tool_call", "name": "act", "args": {"n": 1}, "id": "c1"}
FAILURES = [
    # The tool call runs as its token comes; the error after it ends the run.
    ("tool call then error event",
     {"sse": [chat_stream(tool_calls=[tool_call("act", {"n": 1}, "c1")])["sse"][0],
              {"error": {"message": "the service broke down"}}]},
     [TOOL_CALL_EVENT], [1]),
    ("connection cut after a text piece", cut_after(["partial ", "rest"], 1),
     [{"type": "text", "text": "partial "}], []),
]


@pytest.mark.parametrize("reply, events, acted", [c[1:] for c in FAILURES], ids=[c[0] for c in FAILURES])
def test_a_streamed_run_ends_at_its_first_error_and_keeps_only_its_task(standin, reply, events, acted):
    act = Act()
    standin.script(reply)

    async def body(client, query):
        streamed = [json.loads(chunk) async for chunk in await query.stream_text(stream_request("first"))]
        standin.script(chat_reply("Final Answer: next"))
        return streamed, await client.llm_run("next")

    streamed, answer = served(standin, act, body)
    assert [s["result"]["event"] for s in streamed[:-1]] == events
    assert streamed[-1]["ok"] is False and streamed[-1]["error"], streamed[-1]
    assert answer == {"text": "next"}
    assert act.calls == acted, "a tool ran after the error"
    requests = standin.requests()
    assert len(requests) == 2, "the model was called after the error"
    assert tasks_and_replies(requests[1]) == [("user", "first"), ("user", "next")]


async def streams_dropped(query, count):
    """Opens `count` streamed runs and drops them, some at once and some after the loop ran."""
    for i in range(count):
        stream = await query.stream_text(stream_request(f"dropped {i}"))
        for _ in range(i % 3):
            await asyncio.sleep(0)
        del stream


def test_streams_dropped_while_waiting_for_their_turn_never_start(standin):
    act = Act()
    standin.script({**chat_reply("Final Answer: held"), "steps": [{"wait": "held"}]})

    async def body(client, query):
        holding = asyncio.ensure_future(client.llm_run("hold"))
        assert await asyncio.to_thread(standin.wait_for_requests, 1)
        await streams_dropped(query, 24)
        standin.release("held")
        held = await holding
        standin.script(chat_reply("Final Answer: after"))
        return held, await client.llm_run("after")

    assert served(standin, act, body) == ({"text": "held"}, {"text": "after"})
    assert act.calls == []
    requests = standin.requests()
    assert len(requests) == 2, "a dropped stream called the model"
    assert tasks_and_replies(requests[1]) == [("user", "hold"), ("assistant", "Final Answer: held"),
                                              ("assistant", "held"), ("user", "after")]


def test_a_stream_dropped_mid_run_stops_at_once_and_keeps_nothing(standin):
    """Dropped while its tool runs: the next caller is served while the tool still waits for its
    gate; once the tool returns, its result goes nowhere and no model call follows."""
    act = Act(gated=True)
    standin.script(chat_stream(tool_calls=[tool_call("act", {"n": 1}, "c1")]))

    async def body(client, query):
        stream = await query.stream_text(stream_request("slow"))
        first = json.loads(await anext(stream))
        assert await asyncio.to_thread(act.entered.wait, GATE_LIMIT)
        del stream
        try:
            standin.script(chat_reply("Final Answer: next"))
            nxt = await client.llm_run("next")
            still_waiting = not act.returned.is_set()
        finally:
            act.gate.set()
        assert await asyncio.to_thread(act.returned.wait, GATE_LIMIT)
        standin.script(chat_reply("Final Answer: last"))
        return first, nxt, still_waiting, await client.llm_run("last")

    first, nxt, still_waiting, last = served(standin, act, body)
    assert first["result"]["event"] == TOOL_CALL_EVENT
    assert (nxt, still_waiting, last) == ({"text": "next"}, True, {"text": "last"})
    assert act.calls == [1]
    requests = standin.requests()
    assert len(requests) == 3, "the dropped run called the model again"
    assert tasks_and_replies(requests[2]) == [("user", "next"), ("assistant", "Final Answer: next"),
                                              ("assistant", "next"), ("user", "last")]
