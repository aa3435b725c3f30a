"""PythonTool: its accessors, and how the agent's tool runs its callback (driven through a run
against the stand-in, reading what the model is sent back)."""
import asyncio
import json

import pytest

from conftest import sent_messages
from llm_standin.conversation import chat_reply, tool_call
from velm_native import PythonTool


def test_accessors_and_schema_text():
    tool = PythonTool("t", "desc", "", '{"type": "object", "b": 1, "a": 2}', print)
    assert (tool.name(), tool.description(), tool.schema_json()) == ("t", "desc", '{"a":2,"b":1,"type":"object"}')
    assert PythonTool("t", "d", "anything", "not json", print).schema_json() == "null"
    with pytest.raises(TypeError, match="parameters"):
        PythonTool("t", "d", None, "{}", print)
    with pytest.raises(TypeError):
        PythonTool("t", "d", "", "{}")
    assert PythonTool.set_cancel_callback.__doc__.startswith("Set a Python callable invoked when `cancel(call_id)`")


async def _async_text(args):
    return json.dumps("from a coroutine")


def _raise(args):
    raise ValueError("bad")


RESULTS = [
    ("object text", lambda a: '{"k": [1]}', '{"k":[1]}'),
    ("number text", lambda a: "7", "7"),
    ("coroutine", _async_text, "from a coroutine"),
    ("plain word", lambda a: "hello", "Tool execution failed: expected value"),
    ("dict", lambda a: {"k": 1}, "Tool execution failed: TypeError: 'dict'"),
    ("none", lambda a: None, "Tool execution failed: TypeError: 'NoneType'"),
    ("raises", _raise, "Tool execution failed: ValueError: bad"),
    ("not callable", 5, "Tool execution failed: TypeError: 'int' object is not callable"),
]


@pytest.mark.parametrize("callback,shown", [r[1:] for r in RESULTS], ids=[r[0] for r in RESULTS])
def test_callback_results(standin, make_agent, callback, shown):
    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("t", "d", "", "{}", callback))
        standin.script(chat_reply(tool_calls=[tool_call("t", {"b": 1, "a": 2})]), chat_reply("ok"))
        return await agent.react("x")

    assert asyncio.run(scenario()) == "ok"
    result = [m for m in sent_messages(standin) if m["role"] == "tool"][0]["content"]
    assert shown in result


def test_arguments_arrive_as_a_sorted_dict(standin, make_agent):
    seen = []

    def record(args):
        seen.append(list(args))
        return "1"

    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("t", "d", "", "{}", record))
        standin.script(chat_reply(tool_calls=[tool_call("t", {"b": 1, "a": 2})]), chat_reply("ok"))
        await agent.react("x")

    asyncio.run(scenario())
    assert seen == [["__call_id__", "a", "b"]]


def test_tool_added_to_two_agents_and_listing(standin, make_agent):
    tool = PythonTool("shared", "d", "", "{}", lambda a: "1")

    async def scenario():
        first, second = make_agent(), make_agent()
        assert await first.add_tool(tool) == "shared"
        assert await second.add_tool(tool) == "shared"
        return first.list_tools(), second.list_tools()

    assert asyncio.run(scenario()) == ([], [])
