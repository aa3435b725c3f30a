"""Faults between the two processes: a serving process killed mid-run, a run longer than the
session's 10 s query default, a served run whose model fails."""
import asyncio
import time

import pytest
import velm_native

from bus_helpers import free_port, run
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from served_agents import served_agent
from test_served_agents import ENDPOINT, bus_config, reachable, with_served_client


@pytest.mark.parametrize("how", ["llm_run", "stream_run tool"])
def test_a_killed_server_fails_the_call_within_its_time_out(standin, how):
    port = free_port()
    if how == "llm_run":
        standin.script({**chat_reply("never"), "head_delay": 30})
    else:
        standin.script(chat_reply(tool_calls=[tool_call("helper", {"method": "stream_run", "task": "s"}, "c1")]),
                       {**chat_stream(texts=["never"]), "head_delay": 30},
                       chat_reply("Final Answer: noted"))

    async def scenario(child):
        bus = await velm_native.Bus.create(bus_config(port))
        try:
            caller = velm_native.Agent.from_config(velm_native.AgentConfig(
                name="local", model="m", base_url=standin.http_base, api_key="k", timeout_secs=5))
            client = await caller.rpc_client(ENDPOINT, bus)
            await reachable(client)
            await caller.add_remote_agent_tool("helper", ENDPOINT, bus)
            waiting = asyncio.ensure_future(client.llm_run("slow") if how == "llm_run" else caller.react("go"))
            while len(standin.requests()) < (1 if how == "llm_run" else 2):
                await asyncio.sleep(0.02)
            child.kill()
            began = time.monotonic()
            try:
                outcome = ("answered", await waiting)
            except RuntimeError as error:
                outcome = ("failed", str(error))
            return outcome, time.monotonic() - began
        finally:
            await bus.close()

    with served_agent(listen=[f"tcp/127.0.0.1:{port}"], endpoint=ENDPOINT, base_url=standin.http_base) as child:
        outcome, waited = run(scenario(child), timeout=60)
    assert waited < 6
    if how == "llm_run":
        assert outcome[0] == "failed" and outcome[1].startswith("Tool execution failed: "), outcome
    else:
        assert outcome == ("answered", "noted")
        final = standin.requests()[-1]["json"]["messages"]
        result = [m["content"] for m in final if m["role"] == "tool"][0]
        assert result.startswith("Error: ") and "never" not in result, result


def test_a_run_longer_than_ten_seconds_completes(standin):
    standin.script({**chat_reply("patient"), "head_delay": 11})

    async def body(client, bus, caller):
        return await client.llm_run("take your time")

    assert with_served_client(standin, body) == {"text": "patient"}


def test_a_served_run_whose_model_fails(standin):
    standin.script({"status": 400, "json": {"error": {"message": "bad request"}}})

    async def body(client, bus, caller):
        try:
            await client.llm_run("fail")
        except RuntimeError as error:
            return str(error)

    text = with_served_client(standin, body)
    assert text.startswith("Tool execution failed: Session error: ReAct run error: "), text
