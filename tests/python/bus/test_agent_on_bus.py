"""Agent.create attaches an agent to a Bus: its runs publish tool-run events there and take
cancellations from it, which reach a Python tool's cancel callback."""
import asyncio
import json
import pathlib
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

from bus_helpers import run  # noqa: E402
from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401
from llm_standin.conversation import chat_reply, tool_call  # noqa: E402


def waiting_tool(velm_native, cancelled_ids):
    released = threading.Event()

    def wait(args):
        released.wait(10)
        return json.dumps("stopped" if released.is_set() else "timed out")

    def cancel(call_id):
        cancelled_ids.append(call_id)
        released.set()

    tool = velm_native.PythonTool("wait", "Waits until cancelled", "", "{}", wait)
    tool.set_cancel_callback(cancel)
    return tool


def test_tool_events_and_cancellation_over_the_bus(llm_standin):
    import velm_native
    cancelled_ids = []

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            events = await velm_native.Subscriber.create(bus, "agent/busy/tool/events")
            config = velm_native.AgentConfig(name="busy", model="m", base_url=llm_standin.http_base, api_key="k")
            agent = await velm_native.Agent.create(config, bus)
            await agent.add_tool(waiting_tool(velm_native, cancelled_ids))
            llm_standin.script(chat_reply(tool_calls=[tool_call("wait", {}, "call_9")]), chat_reply("done"))
            run_task = asyncio.ensure_future(agent.react("go"))
            started = json.loads(await events.recv_with_timeout_ms(10000))
            assert (started["call_id"], started["tool"], started["status"]) == ("call_9", "wait", "started")
            await bus.publish_text("agent/busy/tool/cancel", json.dumps({"call_id": "call_9"}))
            cancelled = json.loads(await events.recv_with_timeout_ms(10000))
            assert (cancelled["call_id"], cancelled["status"]) == ("call_9", "cancelled")
            assert await run_task == "done"
        finally:
            await bus.close()

    run(scenario())
    assert cancelled_ids == ["call_9"]


def test_agent_without_bus_publishes_nothing(llm_standin):
    import velm_native

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            events = await velm_native.Subscriber.create(bus, "agent/plain/tool/events")
            config = velm_native.AgentConfig(name="plain", model="m", base_url=llm_standin.http_base, api_key="k")
            agent = velm_native.Agent.from_config(config)
            tool = velm_native.PythonTool("ping", "d", "", "{}", lambda a: json.dumps("pong"))
            tool.cancelable()
            await agent.add_tool(tool)
            llm_standin.script(chat_reply(tool_calls=[tool_call("ping", {}, "call_1")]), chat_reply("done"))
            assert await agent.react("go") == "done"
            assert await events.recv_with_timeout_ms(300) is None
        finally:
            await bus.close()

    run(scenario())
