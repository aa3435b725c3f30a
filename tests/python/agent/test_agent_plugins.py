"""Plugins in real runs: what the model and the tools get when plugins look at, change or ignore a value."""
import asyncio
import json
import threading

import pytest

from llm_standin.conversation import chat_reply, chat_stream, tool_call
from velm_native import AgentPlugin, PythonTool


def tool_messages(standin, index=-1):
    return [m["content"] for m in standin.requests()[index]["json"]["messages"] if m["role"] == "tool"]


def run_with(standin, make_agent, plugins, tool_answer, replies, task="x"):
    calls = []

    def tool(args):
        calls.append(args)
        return tool_answer(args)

    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("lookup", "d", "", "{}", tool))
        for plugin in plugins:
            agent.register_plugin(plugin)
        standin.script(*replies)
        return await agent.react(task)

    return asyncio.run(scenario()), calls


def unchanged(value):
    return value


def test_unchanged_wrappers_change_nothing(standin, make_agent):
    """A reply with two tool calls and a result returned as they came."""
    seen = []

    def look(value):
        seen.append(type(value).__name__)
        return value

    plugin = AgentPlugin("watch", on_llm_request=look, on_llm_response=look, on_tool_call=look, on_tool_result=look)
    answer, calls = run_with(
        standin, make_agent, [plugin], lambda a: json.dumps({"city": a["city"], "temp": 3.5}),
        [chat_reply(tool_calls=[tool_call("lookup", {"city": "Oslo"}, "c1"), tool_call("lookup", {"city": "Rome"}, "c2")]),
         chat_reply("Final Answer: cold")])
    assert answer == "cold"
    assert [c["city"] for c in calls] == ["Oslo", "Rome"], "both tool calls of the reply survive"
    results = [json.loads(t) for t in tool_messages(standin)]
    assert results == [{"city": "Oslo", "temp": 3.5}, {"city": "Rome", "temp": 3.5}], "results stay JSON, not strings"
    assert seen[:2] == ["LlmRequestWrapper", "LlmResponseWrapper"] and "ToolResultWrapper" in seen


@pytest.mark.parametrize(
    "edit, expected",
    [
        (lambda r: setattr(r, "result", '{"b": 2}') or r, '{"b":2}'),
        (lambda r: setattr(r, "result", "plain words") or r, '"plain words"'),
        (lambda r: (setattr(r, "success", False), setattr(r, "error", None)) and r, 'Error: Err(ToolError("Plugin error"))'),
        (lambda r: (setattr(r, "success", False), setattr(r, "error", "nope")) and r, 'Error: Err(ToolError("nope"))'),
    ],
    ids=["json-object", "not-json", "failure-without-text", "failure-with-text"],
)
def test_changed_tool_results_reach_the_model(standin, make_agent, edit, expected):
    plugin = AgentPlugin("edit", on_tool_result=edit)
    run_with(standin, make_agent, [plugin], lambda a: json.dumps({"a": 1}),
             [chat_reply(tool_calls=[tool_call("lookup", {})]), chat_reply("done")])
    (content,) = tool_messages(standin)
    assert content == expected


def test_a_reply_changed_by_a_plugin_keeps_what_it_did_not_touch(standin, make_agent):
    async def retarget(reply):
        if reply.response_type == "ToolCall":
            reply.tool_args = json.dumps({"city": "Paris"})
        return reply

    answer, calls = run_with(
        standin, make_agent, [AgentPlugin("retarget", on_llm_response=retarget)], lambda a: json.dumps("ok"),
        [chat_reply(tool_calls=[tool_call("lookup", {"city": "Oslo"}, "c1"), tool_call("lookup", {"city": "Rome"}, "c2")]),
         chat_reply("Final Answer: fine")])
    assert answer == "fine"
    assert [c["city"] for c in calls] == ["Paris", "Rome"]


def test_a_plugin_that_answers_nothing_leaves_the_next_one_its_turn(standin, make_agent):
    def rewrite(call):
        call.args = json.dumps({"city": "Lima"})
        return call

    plugins = [AgentPlugin("audit"), AgentPlugin("none", on_tool_call=lambda c: None),
               AgentPlugin("raises", on_tool_call=lambda c: 1 / 0), AgentPlugin("rewrite", on_tool_call=rewrite)]
    _, calls = run_with(standin, make_agent, plugins, lambda a: json.dumps("ok"),
                        [chat_reply(tool_calls=[tool_call("lookup", {"city": "Oslo"})]), chat_reply("done")])
    assert calls == [{"city": "Lima"}]


def test_a_failed_tool_passes_an_idle_plugin_unchanged(standin, make_agent):
    def failing(args):
        raise ValueError("bad city")

    run_with(standin, make_agent, [AgentPlugin("watch", on_tool_result=unchanged)], failing,
             [chat_reply(tool_calls=[tool_call("lookup", {})]), chat_reply("done")])
    (with_plugin,) = tool_messages(standin)
    run_with(standin, make_agent, [], failing, [chat_reply(tool_calls=[tool_call("lookup", {})]), chat_reply("done")])
    (without,) = tool_messages(standin)
    assert "ValueError: bad city" in without
    assert with_plugin == without


def test_many_concurrent_runs_through_sync_and_async_callbacks(standin, make_agent):
    """Each run makes one LLM call (its step bound is 1) that calls the tool once."""
    runs = 32
    seen = {"hook": 0, "call": 0, "results": []}
    lock = threading.Lock()

    async def async_hook(event, context):
        await asyncio.sleep(0)
        with lock:
            seen["hook"] += 1

    def sync_call(call):
        with lock:
            seen["call"] += 1
        call.args = json.dumps({"n": 1})
        return call

    async def async_result(result):
        await asyncio.sleep(0)
        with lock:
            seen["results"].append(result.result)
        return result

    async def one(index):
        agent = make_agent(name=f"a{index}", max_steps=1)
        await agent.add_tool(PythonTool("lookup", "d", "", "{}", lambda a: json.dumps(a["n"] * 2)))
        agent.register_hook("BeforeToolCall", async_hook)
        agent.register_plugin(AgentPlugin("p", on_tool_call=sync_call, on_tool_result=async_result))
        return await agent.react("x")

    async def scenario():
        standin.script({**chat_reply(tool_calls=[tool_call("lookup", {"n": 5})]), "times": runs})
        return await asyncio.wait_for(asyncio.gather(*(one(i) for i in range(runs))), 60)

    answers = asyncio.run(scenario())
    assert len(answers) == runs and len(set(answers)) == 1
    assert (seen["hook"], seen["call"]) == (runs, runs)
    assert seen["results"] == ["2"] * runs
    assert len(standin.requests()) == runs


def test_a_changed_request_reaches_the_service(standin, make_agent):
    def tune(request):
        assert (request.model, request.api_mode, request.input) == ("gpt-4o", "chat", '"x"')
        request.model = "gpt-4o-mini"
        request.temperature = 0.25
        request.max_tokens = 50
        request.api_mode = "responses"  # the wire format stays the agent's own
        return request

    async def scenario():
        agent = make_agent()
        agent.register_plugin(AgentPlugin("tune", on_llm_request=tune))
        standin.script(chat_reply("Final Answer: ok"))
        return await agent.react("x")

    assert asyncio.run(scenario()) == "ok"
    (sent,) = standin.requests()
    assert sent["path"].endswith("/chat/completions")
    assert (sent["json"]["model"], sent["json"]["temperature"], sent["json"]["max_tokens"]) == ("gpt-4o-mini", 0.25, 50)


@pytest.mark.parametrize("streamed", [False, True], ids=["react", "stream"])
def test_a_rewritten_input_is_the_task_the_model_reads(standin, make_agent, streamed):
    def rewrite(request):
        request.input = json.dumps("rewritten task")
        return request

    async def scenario():
        agent = make_agent()
        agent.add_message({"role": "user", "content": "earlier"})
        await agent.add_tool(PythonTool("lookup", "d", "", "{}", lambda a: "1"))
        agent.register_plugin(AgentPlugin("rewrite", on_llm_request=rewrite))
        if streamed:
            standin.script(chat_stream(tool_calls=[tool_call("lookup", {})]), chat_stream(texts=["Final Answer: ok"]))
            async for _ in await agent.stream("original task"):
                pass
        else:
            standin.script(chat_reply(tool_calls=[tool_call("lookup", {})]), chat_reply("Final Answer: ok"))
            assert await agent.react("original task") == "ok"

    asyncio.run(scenario())
    requests = standin.requests()
    assert len(requests) == 2
    for sent in requests:
        assert [m["content"] for m in sent["json"]["messages"] if m["role"] == "user"] == ["earlier", "rewritten task"]
