"""Messages added from Python and the hooks and plugins an agent runs them and its runs through."""
import asyncio
import json
import threading

import pytest

from conftest import sent_messages
from llm_standin.conversation import chat_reply, tool_call
from velm_native import AgentPlugin, HookDecision, HookEvent, LlmMessage, PythonTool


def test_add_and_get_messages(make_agent):
    agent = make_agent(name="writer")
    agent.add_message({"role": "user", "content": "hi"})
    agent.add_message({"role": "assistant_tool_call", "name": "f", "tool_call_id": "c", "args": {"b": 1}})
    assert agent.get_messages() == [{"role": "user", "content": "hi"},
                                    {"role": "assistant_tool_call", "tool_call_id": "c", "name": "f", "args": {"b": 1}}]
    state = agent.session_state()
    assert state["metadata"]["message_count"] == 2 and list(state["message_log"][0]) == ["User"]
    with pytest.raises(TypeError):
        agent.add_message(LlmMessage.user("x"))
    with pytest.raises(ValueError, match="Invalid role"):
        agent.add_message({"role": "robot", "content": "x"})
    assert len(agent.get_messages()) == 2


def test_on_message_hooks_sync_async_and_reentrant(make_agent):
    agent = make_agent(name="hooked")
    seen = []

    def sync_hook(event, context):
        seen.append(("sync", event.value, context.agent_id, context.data))
        return "Abort"

    async def async_hook(event, context):
        await asyncio.sleep(0)
        seen.append(("async", event.value, threading.current_thread() is threading.main_thread()))
        return HookDecision("Continue", None)

    def reentrant_hook(event, context):
        seen.append(("reentrant", len(agent.get_messages())))  # the agent's lock is free again

    agent.register_hook(HookEvent("OnMessage"), sync_hook)
    agent.register_hook("OnMessage", async_hook)
    agent.register_hook("OnMessage", reentrant_hook)
    agent.add_message({"role": "user", "content": "one"})
    assert seen == [("sync", "OnMessage", "hooked", {}), ("async", "OnMessage", False), ("reentrant", 1)]
    assert len(agent.get_messages()) == 1


def test_register_hook_refuses_unknown_events(make_agent):
    agent = make_agent()
    with pytest.raises(ValueError, match="event must be a HookEvent or string"):
        agent.register_hook(3, print)
    with pytest.raises(ValueError):
        agent.register_hook("before_tool_call", print)


def test_hook_aborts_a_run(standin, make_agent):
    agent = make_agent()
    agent.register_hook("BeforeLlmCall", lambda event, context: HookDecision("Error", "stop here"))

    async def scenario():
        with pytest.raises(RuntimeError, match="stop here"):
            await agent.react("x")

    asyncio.run(scenario())
    assert standin.requests() == []


def test_plugin_changes_tool_arguments(standin, make_agent):
    received = []

    def rewrite(call):
        call.args = json.dumps({**json.loads(call.args), "q": "rewritten"})  # args travel as JSON text
        return call

    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("search", "d", "", "{}", lambda a: received.append(a) or json.dumps("ok")))
        agent.register_plugin(AgentPlugin("rewriter", on_tool_call=rewrite))
        standin.script(chat_reply(tool_calls=[tool_call("search", {"q": "original"})]), chat_reply("done"))
        return await agent.react("x")

    assert asyncio.run(scenario()) == "done"
    assert received[0]["q"] == "rewritten"
