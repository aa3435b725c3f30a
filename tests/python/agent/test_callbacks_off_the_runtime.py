"""Plain Python callbacks of a run (tools, hooks, plugins) run on threads of their own, never on
the runtime's workers: runs whose callbacks block leave every other native task free."""
import asyncio
import json
import os
import time

import pytest

from blocking_gate import Gate
from llm_standin.conversation import chat_reply, tool_call
from velm_native import AgentPlugin, PythonTool

# More blocked callbacks than the runtime has workers (one per core, at least two).
BLOCKED = max(2, os.cpu_count() or 1) + 2


def times(reply, count):
    return {**reply, "times": count}


def blocking_tool(gate):
    def wait(args):
        gate.wait()
        return json.dumps("waited")

    return PythonTool("wait", "Waits", "", "{}", wait)


def blocking_hook(gate):
    def hook(event, context):
        gate.wait()

    return hook


def blocking_plugin(gate):
    def on_llm_request(request):
        gate.wait()
        return request

    return AgentPlugin("waits", on_llm_request=on_llm_request)


async def with_tool(agent, gate):
    await agent.add_tool(blocking_tool(gate))


async def with_hook(agent, gate):
    agent.register_hook("BeforeLlmCall", blocking_hook(gate))


async def with_plugin(agent, gate):
    agent.register_plugin(blocking_plugin(gate))


# (id, how an agent gets the blocking callback, what the model is scripted to answer)
KINDS = [
    ("tool", with_tool,
     [times(chat_reply(tool_calls=[tool_call("wait", {})]), BLOCKED), times(chat_reply("done"), BLOCKED)]),
    ("hook", with_hook, [times(chat_reply("done"), BLOCKED)]),
    ("plugin", with_plugin, [times(chat_reply("done"), BLOCKED)]),
]


@pytest.mark.parametrize("attach, replies", [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
def test_blocked_callbacks_leave_native_tasks_free(standin, make_agent, attach, replies):
    gate = Gate()

    async def scenario():
        standin.script(*replies)
        agents = [make_agent() for _ in range(BLOCKED)]
        for agent in agents:
            await attach(agent, gate)
        runs = [asyncio.ensure_future(agent.react("x")) for agent in agents]
        try:
            started = await asyncio.to_thread(gate.arrivals, BLOCKED)
            began = time.monotonic()
            await asyncio.wait_for(make_agent().add_tool(PythonTool("probe", "d", "", "{}", print)), 5)
            took = time.monotonic() - began
        finally:
            gate.open()
        return started, took, await asyncio.gather(*runs)

    started, took, answers = asyncio.run(scenario())
    assert started == BLOCKED, "every run's callback runs at once"
    assert took < 1.0, "a native call beside blocked callbacks is answered at once"
    assert answers == ["done"] * BLOCKED
