"""A served run cut at its caller's time-out leaves the conversation all callers share as it was,
wherever the cut falls: while the LLM's reply is held, while the run waits for the rate limit,
or while its tool runs. Its caller hears that its time-out passed, whichever side's clock runs
out first: the server's cut or the client's own wait."""
import json
import threading

import pytest
import velm_native

from bus_helpers import run
from llm_standin.conversation import chat_reply, chat_stream, tool_call

ENDPOINT = "agents/served"
CUT_MS = 1000
HELD = 3  # seconds the stand-in holds a reply: well past the cut
WINDOW = 3  # seconds of the rate-limit window when one call fills it
ROUNDS = 6  # each round a cut, then a run that shows what the cut left
GATE_LIMIT = 30  # seconds a tool waits for its gate at most, so a failing test still ends
CUT_TEXT = "the caller's time-out passed"


class Gated:
    """The served agent's one tool: each call waits for the gate of its round."""

    def __init__(self):
        self.gate = threading.Event()

    def __call__(self, _args):
        self.gate.wait(GATE_LIMIT)
        return json.dumps("acted")

    def tool(self):
        return velm_native.PythonTool("act", "Acts", "", "{}", self)


# Where the cut falls: what the stand-in answers the cut run (per method), and the served
# agent's rate limit.
WHERE = {
    "llm_call": {"replies": {"llm_run": {**chat_reply("Final Answer: late"), "head_delay": HELD},
                             "stream_run": {**chat_stream(texts=["late"]), "head_delay": HELD}}},
    "rate_limit_wait": {"replies": {"llm_run": None, "stream_run": None}, "rate_limit": (1, WINDOW)},
    "tool": {"replies": {"llm_run": chat_reply(tool_calls=[tool_call("act", {}, "c1")]),
                         "stream_run": chat_stream(tool_calls=[tool_call("act", {}, "c1")])}},
}


async def cut_llm_run(agent, bus, task):
    """The error text of a run of our client, whose own time-out is the cut's."""
    impatient = await agent.rpc_client(ENDPOINT, bus, timeout=CUT_MS / 1000)
    with pytest.raises(RuntimeError) as cut:
        await impatient.llm_run(task)
    return str(cut.value)


async def cut_stream_run(agent, bus, task):
    """The error text of a streamed run whose request carries the cut's time-out."""
    query = await velm_native.Query.create(bus, ENDPOINT)
    request = json.dumps({"method": "stream/run", "task": task, "timeout_ms": CUT_MS})
    replies = [json.loads(text) async for text in await query.stream_text(request)]
    assert replies[-1]["ok"] is False, replies
    return replies[-1]["error"]


CUTS = {"llm_run": (cut_llm_run, f"Tool execution failed: {CUT_TEXT}"), "stream_run": (cut_stream_run, CUT_TEXT)}


def conversation(request):
    return [m for m in request["json"]["messages"] if m["role"] != "system"]


def tasks_in(request):
    return [m["content"] for m in conversation(request) if m["role"] == "user"]


@pytest.mark.parametrize("method", list(CUTS))
@pytest.mark.parametrize("where", list(WHERE))
def test_a_run_cut_at_its_callers_time_out_leaves_the_conversation_as_it_was(standin, where, method):
    case = WHERE[where]
    cut_reply = case["replies"][method]
    cut, cut_text = CUTS[method]
    config = velm_native.AgentConfig(name="served", model="m", base_url=standin.http_base, api_key="k")
    if "rate_limit" in case:
        config.rate_limit_capacity, config.rate_limit_window_secs = case["rate_limit"]
    agent = velm_native.Agent.from_config(config)
    act = Gated()

    async def body():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            await agent.add_tool(act.tool())
            server = await agent.as_callable_server(ENDPOINT, bus)
            client = await agent.rpc_client(ENDPOINT, bus, timeout=30.0)
            standin.script(chat_reply("Final Answer: first"))
            assert await client.llm_run("first") == {"text": "first"}
            heard = []
            for i in range(ROUNDS):
                act.gate.clear()
                if cut_reply is not None:
                    standin.script(cut_reply)
                try:
                    heard.append(await cut(agent, bus, f"cut {i}"))
                finally:
                    act.gate.set()  # a cut tool's result goes nowhere
                standin.script(chat_reply(f"Final Answer: next {i}"))
                assert await client.llm_run(f"next {i}") == {"text": f"next {i}"}
            del server
            return heard
        finally:
            await bus.close()

    heard = run(body(), 60 + ROUNDS * (WINDOW + 2 * CUT_MS / 1000 + 5))
    nexts = [r for r in standin.requests() if tasks_in(r)[-1].startswith("next ")]
    assert [tasks_in(r) for r in nexts] == [["first", *(f"next {j}" for j in range(i + 1))] for i in range(ROUNDS)]
    for request in nexts:
        assert not any(m["role"] == "tool" or m.get("tool_calls") for m in conversation(request)), request
    if where == "rate_limit_wait":
        assert not any(t.startswith("cut ") for r in standin.requests() for t in tasks_in(r)), "a cut run reached the LLM"
    assert heard == [cut_text] * ROUNDS
