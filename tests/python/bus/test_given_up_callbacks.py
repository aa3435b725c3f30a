"""A Python callback whose caller gave up while it waited for a thread never starts: with every
thread that callbacks may hold taken, a tool or hook of a run that is cancelled or timed out,
and the tool of a served agent's query whose caller's time-out passed, do nothing once threads
come free."""
import asyncio
import json
import pathlib
import sys

import pytest
import velm_native

from callback_slots import every_slot_held
from serving_helpers import on_bus

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401
from llm_standin.conversation import chat_reply, tool_call  # noqa: E402

AGENT = "given-up"
ENDPOINT = "agents/given-up"
MARKER = pathlib.Path("ran")  # in the test's working folder


def marking(*_):
    MARKER.write_text("ran")
    return json.dumps("marked")


def marking_tool():
    tool = velm_native.PythonTool("mark", "Leaves a file behind", "", "{}", marking)
    tool.cancelable()  # so the run announces the call as it starts it
    return tool


async def agent_on(bus, standin):
    config = velm_native.AgentConfig(name=AGENT, model="m", base_url=standin.http_base, api_key="k")
    return await velm_native.Agent.create(config, bus)


async def tool_events(bus):
    """The run's announcements of its tool calls: "started" as a call starts waiting for its turn,
    then how it ended, once the native run has taken the cancel (a runtime hop after Python saw
    it): its wait was cut short."""
    events = await velm_native.Subscriber.create(bus, f"agent/{AGENT}/tool/events")

    async def next_status():
        return json.loads(await events.recv_with_timeout_ms(20000))["status"]

    return next_status


async def run_cancelled(bus, standin):
    agent = await agent_on(bus, standin)
    await agent.add_tool(marking_tool())
    status = await tool_events(bus)
    run = asyncio.ensure_future(agent.react("go"))
    assert await status() == "started"
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    assert await status() in ("failed", "cancelled")


async def run_timed_out(bus, standin):
    agent = await agent_on(bus, standin)
    await agent.add_tool(marking_tool())
    status = await tool_events(bus)
    run = asyncio.ensure_future(asyncio.wait_for(agent.react("go"), 3))
    assert await status() == "started"
    with pytest.raises(asyncio.TimeoutError):
        await run
    assert await status() in ("failed", "cancelled")


async def hook_of_cancelled_run(bus, standin):
    agent = await agent_on(bus, standin)
    agent.register_hook("BeforeToolCall", lambda event, context: (marking(), "Abort")[1])
    run = asyncio.ensure_future(agent.react("go"))
    for _ in range(200):
        if standin.requests():
            break
        await asyncio.sleep(0.05)
    # No signal tells that the hook's call waits: the model's answer is given time to reach it.
    await asyncio.sleep(1)
    run.cancel()
    with pytest.raises(asyncio.CancelledError):
        await run
    # Nor that the native run has taken the cancel, a runtime hop after Python saw it.
    await asyncio.sleep(0.2)


def served_query(request):
    async def ask(bus, standin):
        agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="served", model="m",
                                                                      base_url=standin.http_base, api_key="k"))
        await agent.add_tool(marking_tool())
        server = await agent.as_callable_server(ENDPOINT, bus)
        query = await velm_native.Query.create(bus, ENDPOINT)
        reply = await query.query_text_timeout_ms(json.dumps({**request, "timeout_ms": 3000}), 20000)
        assert json.loads(reply)["error"] == "the caller's time-out passed"
        del server

    return ask


# (id, how the call is given up while it waits)
GIVEN_UP = [
    ("tool of a cancelled run", run_cancelled),
    ("tool of a timed-out run", run_timed_out),
    ("hook of a cancelled run", hook_of_cancelled_run),
    ("tool of a served run", served_query({"method": "llm/run", "task": "go"})),
    ("served tool call", served_query({"method": "tool/call", "tool_name": "mark", "args": {}})),
]


@pytest.mark.parametrize("give_up", [g[1] for g in GIVEN_UP], ids=[g[0] for g in GIVEN_UP])
def test_a_callback_given_up_before_its_turn_never_runs(llm_standin, give_up):
    llm_standin.script(chat_reply(tool_calls=[tool_call("mark", {})]), chat_reply("done"))

    async def body(bus):
        async with every_slot_held(bus) as drained:
            await give_up(bus, llm_standin)
            await drained()
        assert not MARKER.exists(), "a call ran after its caller had given up"

    on_bus(body, timeout=180)
