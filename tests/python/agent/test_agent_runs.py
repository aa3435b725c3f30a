"""Blocking runs against the stand-in service: task content, Python and shell tools, runs on a
copy of the agent, failures and cancellation."""
import asyncio
import json
import random
import time

import pytest

from conftest import sent_messages
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from velm_native import PythonTool

ADD_SCHEMA = json.dumps({"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}},
                         "required": ["a", "b"]})


def adder(calls):
    def add(args):
        calls.append(args)
        return json.dumps(args["a"] + args["b"])
    return add


def run(coro):
    return asyncio.run(coro)


def run_call(start):
    """Runs start() inside an event loop and awaits what it returns."""
    async def main():
        return await start()
    return asyncio.run(main())


CONTENT = [
    ("text", "hi", "hi"),
    ("parts", [{"type": "text", "text": "hi"}, {"no": "type"}], [{"type": "text", "text": "hi"}]),
    # The task is the text "[]"; the chat wire form reads text that parses as parts as parts.
    ("empty list", [], []),
    ("list of str", ["a", "b"], '["a","b"]'),
    ("dict no part", {"b": 1, "a": 2}, '{"a":2,"b":1}'),
    ("int", 42, "42"),
    ("bool", True, "true"),
    ("none", None, "null"),
]


@pytest.mark.parametrize("task,expected", [c[1:] for c in CONTENT], ids=[c[0] for c in CONTENT])
def test_task_content(standin, make_agent, task, expected):
    agent = make_agent()
    standin.script(chat_reply("done"))
    assert run_call(lambda: agent.react(task)) == "done"
    assert sent_messages(standin)[-1] == {"role": "user", "content": expected}


@pytest.mark.parametrize("task,error", [(float("nan"), ValueError), (b"x", ValueError), ({1: 2}, TypeError),
                                        (2**64, OverflowError)], ids=["nan", "bytes", "int key", "big int"])
def test_unconvertible_task_fails_at_the_call(standin, make_agent, task, error):
    agent = make_agent()

    async def call():
        with pytest.raises(error):
            agent.react(task)
    run(call())
    assert standin.requests() == []


def test_sync_and_async_python_tools_and_the_shell(standin, make_agent, tmp_path):
    calls = []

    async def slow_double(args):
        await asyncio.sleep(0.01)
        return json.dumps({"doubled": args["x"] * 2})

    async def scenario():
        agent = make_agent()
        assert await agent.add_tool(PythonTool("add", "Adds two numbers", "", ADD_SCHEMA, adder(calls))) == "add"
        assert await agent.add_tool(PythonTool("double", "Doubles", "", "{}", slow_double)) == "double"
        await agent.add_bash_tool("shell", str(tmp_path))
        assert agent.list_tools() == ["shell"]
        standin.script(
            chat_reply(tool_calls=[tool_call("add", {"a": 2, "b": 3}, "c1"), tool_call("double", {"x": 4}, "c2")]),
            chat_reply(tool_calls=[tool_call("shell", {"command": "echo from-shell; pwd"}, "c3")]),
            chat_reply("Thought: done\nFinal Answer: 5 and 8"))
        before = agent.get_messages() if hasattr(agent, "get_messages") else None
        assert await agent.react("compute") == "5 and 8"
        if before is not None:
            assert agent.get_messages() == before
        return agent

    run(scenario())
    assert calls == [{"__call_id__": "c1", "a": 2, "b": 3}]  # the engine hands tools their call id
    messages = sent_messages(standin)
    results = {m["tool_call_id"]: m["content"] for m in messages if m["role"] == "tool"}
    assert results["c1"] == "5"
    assert json.loads(results["c2"]) == {"doubled": 8}
    shell = json.loads(results["c3"])
    assert shell["stdout"] == f"from-shell\n{tmp_path}\n" and shell["exit_code"] == 0
    offered = {t["function"]["name"] for t in standin.requests()[0]["json"]["tools"]}
    assert {"add", "double", "shell"} <= offered


def test_tool_failure_reaches_the_model(standin, make_agent):
    def broken(args):
        raise ValueError("bad")

    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("broken", "fails", "", "{}", broken))
        standin.script(chat_reply(tool_calls=[tool_call("broken", {})]), chat_reply("gave up"))
        return await agent.react("try")

    assert run(scenario()) == "gave up"
    result = [m for m in sent_messages(standin) if m["role"] == "tool"][0]["content"]
    assert "Tool execution failed: ValueError: bad" in result


def test_run_failure_is_runtime_error_and_run_simple_agrees(standin, make_agent):
    agent = make_agent(max_steps=1)

    async def scenario():
        for method in (agent.react, agent.run_simple):
            standin.script({"status": 400, "json": {"error": {"message": "nope"}}})
            with pytest.raises(RuntimeError, match="^Session error: ReAct run error: "):
                await method("x")
        standin.script(chat_reply("same"), chat_reply("same"))
        assert await agent.react("q") == await agent.run_simple("q")

    run(scenario())


def test_concurrent_runs_on_one_agent(standin, make_agent):
    agent = make_agent()
    standin.script(chat_reply("answer", usage=None) | {"times": 20})

    async def scenario():
        return await asyncio.gather(*(agent.react(f"q{i}") for i in range(20)))

    assert run(scenario()) == ["answer"] * 20
    for record in standin.requests():
        users = [m for m in record["json"]["messages"] if m["role"] == "user"]
        assert len(users) == 1  # every run started from the agent's own (empty) history


def test_cancelled_react_ends_the_request(standin, make_agent):
    agent = make_agent()

    async def scenario():
        standin.script({**chat_reply("late"), "steps": [{"wait": "never"}]})
        task = asyncio.ensure_future(agent.react("slow"))
        assert await asyncio.to_thread(standin.wait_for_requests, 1)
        task.cancel()
        with pytest.raises(asyncio.CancelledError):
            await task
        assert await asyncio.to_thread(standin.wait_for_outcome, "client_gone")
        standin.script(chat_reply("next"))
        assert await agent.react("again") == "next"

    run(scenario())


def test_a_slow_service_meets_the_time_limit(standin, make_agent):
    agent = make_agent(timeout_secs=1)

    async def scenario():
        standin.script({**chat_reply("late"), "head_delay": 60}, chat_reply("next"))
        started = time.monotonic()
        with pytest.raises(RuntimeError) as raised:
            await agent.react("slow")
        elapsed = time.monotonic() - started
        assert await asyncio.to_thread(standin.wait_for_outcome, "client_gone")
        assert await agent.react("again") == "next"
        return str(raised.value), elapsed

    error, elapsed = run(scenario())
    assert error == "Session error: ReAct run error: Engine timeout: LLM prediction timed out"
    assert 0.9 < elapsed < 30
    assert len(standin.requests()) == 2  # the abandoned request was not tried again


async def streamed_answer(agent, task):
    return "".join([item async for item in await agent.stream(task)])


@pytest.mark.parametrize("run_task, reply", [(lambda agent, task: agent.react(task), chat_reply("first")),
                                             (streamed_answer, chat_stream(texts=["first"]))], ids=["react", "stream"])
def test_a_run_that_waits_for_the_rate_limit_says_so_at_its_time_limit(standin, make_agent, run_task, reply):
    agent = make_agent(timeout_secs=1, rate_limit_capacity=1, rate_limit_window_secs=3600)

    async def scenario():
        standin.script(reply)
        assert await run_task(agent, "one") == "first"
        with pytest.raises(RuntimeError) as raised:
            await run_task(agent, "two")
        return str(raised.value)

    error = run(scenario())
    assert error.endswith("Engine timeout: LLM prediction timed out (the run waited for the rate limit: 1 LLM call per 3600s)")
    assert len(standin.requests()) == 1  # the waiting run sent nothing


def test_runs_cancelled_at_any_point_leave_the_agent_usable(standin, make_agent):
    rng = random.Random(3)

    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("add", "Adds", "", ADD_SCHEMA, adder([])))
        agent.add_message({"role": "user", "content": "earlier"})
        standin.script(*[reply for _ in range(300) for reply in (  # cancelled runs use some up
            chat_reply(tool_calls=[tool_call("add", {"a": 1, "b": 2})]), chat_reply("3"))])
        cancelled = 0
        for _ in range(40):
            task = asyncio.ensure_future(agent.react("go"))
            for _ in range(rng.randrange(40)):
                await asyncio.sleep(0)
            task.cancel()
            try:
                assert await task == "3"
            except asyncio.CancelledError:
                cancelled += 1
        assert agent.get_messages() == [{"role": "user", "content": "earlier"}]
        assert await agent.react("again") == "3"
        return cancelled

    assert asyncio.run(scenario()) > 10


def test_duplicate_tool_names_are_refused_across_kinds(standin, make_agent):
    async def scenario():
        agent = make_agent()
        tool = PythonTool("calc", "d", "", "{}", lambda a: "1")
        await agent.add_tool(tool)
        with pytest.raises(RuntimeError, match="^Execution failed: Tool execution failed: duplicate tool: calc$"):
            await agent.add_tool(tool)
        with pytest.raises(RuntimeError, match="duplicate tool: calc$"):
            await agent.add_bash_tool("calc", None)
        await agent.add_bash_tool("sh", None)
        with pytest.raises(RuntimeError, match="duplicate tool: sh$"):
            await agent.add_bash_tool("sh", None)
        with pytest.raises(RuntimeError, match="duplicate tool: sh$"):
            await agent.add_tool(PythonTool("sh", "d", "", "{}", lambda a: "1"))
        assert agent.list_tools() == ["sh"]
        with pytest.raises(TypeError, match="tool"):
            agent.add_tool("calc")
        with pytest.raises(TypeError, match="workspace_root"):
            agent.add_bash_tool("x", 3)

    run(scenario())
