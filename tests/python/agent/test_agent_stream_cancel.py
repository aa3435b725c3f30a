"""A streamed run whose consumer is cancelled, times out or lets its iterator go ends its LLM
request at once, whether the service holds its reply head or trickles the body; nothing of the
run follows, and the agent runs again."""
import asyncio
import contextlib
import json
import random
from dataclasses import dataclass

import pytest

from llm_standin.conversation import chat_stream, tool_call
from llm_standin.replies import render
from velm_native import PythonTool

HOOK_EVENTS = ("BeforeToolCall", "AfterToolCall", "BeforeLlmCall", "AfterLlmCall", "OnMessage", "OnComplete", "OnError")
# Far beyond the bound below: a request left to the LLM time-out shows.
LLM_TIMEOUT_SECS = 60
LEFT_WITHIN = 5.0
ROUNDS = 5


@dataclass(frozen=True)
class Service:
    reply: dict
    whole_items: int  # the items the consumer takes before it gives up


def holds_head():
    return Service({**chat_stream(texts=["never"]), "head_delay": 3 * LLM_TIMEOUT_SECS}, 0)


def trickles_body():
    """The first event whole, then a byte every 0.1 s; a tool call would come last."""
    reply = chat_stream(texts=["first", "second"], tool_calls=[tool_call("probe", {})])
    first_event = render(reply, "chat").body.index(b"\n\n") + 2
    return Service({**reply, "steps": [{"send": first_event}, {"trickle": 0.1}]}, 1)


async def consume(agent, taken):
    """A user's loop: the iterator is in no variable of its own."""
    async for item in await agent.stream("go"):
        taken.put_nowait(item)


async def until_taken(standin, taken, service, requests):
    assert await asyncio.to_thread(standin.wait_for_requests, requests)
    for _ in range(service.whole_items):
        assert await asyncio.wait_for(taken.get(), 10) == "first"


async def cancel_the_task(agent, standin, service, requests):
    taken = asyncio.Queue()
    task = asyncio.ensure_future(consume(agent, taken))
    await until_taken(standin, taken, service, requests)
    task.cancel()
    with contextlib.suppress(asyncio.CancelledError):
        await task


async def time_out(agent, standin, service, requests):
    taken = asyncio.Queue()
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(consume(agent, taken), 1.0)


async def drop_the_iterator(agent, standin, service, requests):
    it = await agent.stream("go")
    for _ in range(service.whole_items):
        assert await it.__anext__() == "first"
    assert await asyncio.to_thread(standin.wait_for_requests, requests)
    del it


async def run_whole(agent, standin):
    standin.script(chat_stream(texts=["again"]))
    assert [item async for item in await agent.stream("again")] == ["again"]


@pytest.mark.parametrize("service", [holds_head, trickles_body], ids=["holds-head", "trickles-body"])
@pytest.mark.parametrize("give_up", [cancel_the_task, time_out, drop_the_iterator],
                         ids=["task-cancelled", "wait-for-time-out", "iterator-dropped"])
def test_giving_up_a_streamed_run_ends_its_request_at_once(standin, make_agent, service, give_up):
    calls = []

    async def scenario():
        agent = make_agent(timeout_secs=LLM_TIMEOUT_SECS)
        await agent.add_tool(PythonTool("probe", "p", "", "{}", lambda a: calls.append("tool") or json.dumps("ok")))
        for event in HOOK_EVENTS:
            agent.register_hook(event, lambda event, context: calls.append(event.value))
        await run_whole(agent, standin)
        whole_run = list(calls)
        for round_number in range(ROUNDS):
            calls.clear()
            case = service()
            standin.script(case.reply)
            await give_up(agent, standin, case, 2 * round_number + 2)
            assert await asyncio.to_thread(standin.wait_for_outcome, "client_gone", round_number + 1, LEFT_WITHIN)
            # The next run gets its turn only once the one given up has stopped.
            await run_whole(agent, standin)
            assert calls == ["BeforeLlmCall"] + whole_run
        return len(standin.requests())

    assert asyncio.run(scenario()) == 1 + 2 * ROUNDS


def test_iterators_dropped_at_random_points_leave_the_agent_usable(standin, make_agent):
    """The stop races the reply, the tool call and the end of the run."""
    rng = random.Random(11)
    reply_with_tool = {**chat_stream(texts=[f"t{i} " for i in range(20)], tool_calls=[tool_call("probe", {})]),
                       "steps": [{"send": 150}, {"stall": 0.002}] * 30}

    async def scenario():
        agent = make_agent(timeout_secs=LLM_TIMEOUT_SECS, rate_limit_capacity=1000)
        await agent.add_tool(PythonTool("probe", "p", "", "{}", lambda a: json.dumps("ok")))
        for _ in range(40):
            # Whether the run dropped reached the step after the tool or not, one "done" is left.
            standin.reset()
            standin.script(reply_with_tool, {**chat_stream(texts=["done"]), "times": 2})
            it = await agent.stream("go")
            for _ in range(rng.randrange(1, 24)):
                if await anext(it, None) is None:
                    break
            del it
            assert [item async for item in await agent.stream("again")] == ["done"]

    asyncio.run(scenario())
