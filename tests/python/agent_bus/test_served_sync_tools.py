"""A served agent's plain Python tools run on threads of their own: concurrent tool calls are
answered side by side, a tool listing meanwhile at once, and the agent's time-out cuts a
blocking tool as it cuts a coroutine."""
import asyncio
import json
import os
import time

import pytest
import velm_native

from blocking_gate import Gate
from bus_helpers import run
from served_agents import on_served

# More calls at once than the runtime has workers (one per core, at least two).
CALLS = max(2, os.cpu_count() or 1) + 2


def served_agent(timeout_secs):
    config = velm_native.AgentConfig(name="served", model="m", base_url="http://127.0.0.1:9", api_key="k")
    config.timeout_secs = timeout_secs
    return velm_native.Agent.from_config(config)


def test_concurrent_sync_tool_calls_run_side_by_side(isolated_env):
    gate = Gate()

    def wait(args):
        gate.wait()
        return json.dumps(args["n"])

    async def body(client, bus):
        calls = [asyncio.ensure_future(client.call("wait", json.dumps({"n": n}))) for n in range(CALLS)]
        try:
            running = await asyncio.to_thread(gate.arrivals, CALLS)
            began = time.monotonic()
            listing = await asyncio.wait_for(client.list(), 5)
            took = time.monotonic() - began
        finally:
            gate.open()
        return running, took, listing, await asyncio.gather(*calls)

    tool = velm_native.PythonTool("wait", "Waits", "", "{}", wait)
    running, took, listing, answers = run(on_served(served_agent(5), tool, body))
    assert running == CALLS, "every call's tool runs at once"
    assert took < 1.0, "a tool listing beside busy tools is answered at once"
    assert listing == {"tools": []}
    assert answers == list(range(CALLS))


async def _sleeps(args):
    await asyncio.sleep(20)
    return json.dumps("late")


@pytest.mark.parametrize("kind", ["sync", "async"])
def test_the_agents_time_out_cuts_a_tool_call(isolated_env, capfd, kind):
    """Rounds of calls that each outlast the time-out; the given-up tools' late results are
    dropped without a word."""
    gate = Gate()
    callback = (lambda args: gate.wait() or json.dumps("late")) if kind == "sync" else _sleeps

    async def body(client, bus):
        rounds = []
        try:
            for _ in range(3):
                began = time.monotonic()
                outcomes = await asyncio.gather(*(client.call("wait", "{}") for _ in range(CALLS)),
                                                return_exceptions=True)
                rounds.append((time.monotonic() - began, [str(o) for o in outcomes]))
        finally:
            gate.open()
        await asyncio.sleep(0.2)  # the released tools end meanwhile
        return rounds

    tool = velm_native.PythonTool("wait", "Waits", "", "{}", callback)
    for took, outcomes in run(on_served(served_agent(1), tool, body)):
        assert took < 4.0, "cut at the one-second time-out"
        assert outcomes == ["Tool execution failed: Tool execution failed: timeout"] * CALLS
    assert capfd.readouterr().err == ""
