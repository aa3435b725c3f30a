"""Streamed runs: the exact items, the end markers, errors in place, and cancellation of
__anext__ that loses nothing."""
import asyncio
import gc
import json
import random
import time

import pytest

from llm_standin.conversation import chat_reply, chat_stream, tool_call
from velm_native import PythonTool


async def collect(iterator):
    return [item async for item in iterator]


def test_items_in_order_with_json_events(standin, make_agent):
    async def scenario():
        agent = make_agent()
        await agent.add_tool(PythonTool("search", "s", "", "{}", lambda a: json.dumps("found")))
        standin.script(
            chat_stream(reasoning=["abc"], tool_calls=[tool_call("search", {"q": 1}, "call_1")]),
            chat_stream(texts=["Final ", "Answer: ", "done"],
                        usage={"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}))
        it = await agent.stream("go")
        items = await collect(it)
        for _ in range(3):
            with pytest.raises(StopAsyncIteration, match="^Stream exhausted$"):
                await it.__anext__()
        return items

    items = asyncio.run(scenario())
    assert items == [
        '{"text":"abc","type":"thinking"}',
        '{"args":{"q":1},"id":"call_1","name":"search","type":"tool_call"}',
        "Final ", "Answer: ", "done",
        '{"completionTokens":5,"promptTokens":10,"totalTokens":15,"type":"usage"}',
    ]


def test_first_end_says_complete(standin, make_agent):
    async def scenario():
        agent = make_agent()
        standin.script(chat_stream(texts=["only"]))
        it = await agent.stream("x")
        assert await it.__anext__() == "only"
        with pytest.raises(StopAsyncIteration, match="^Stream complete$"):
            await it.__anext__()

    asyncio.run(scenario())


def test_error_item_in_place_then_end(standin, make_agent):
    async def scenario():
        agent = make_agent(max_steps=1)
        standin.script({"status": 400, "json": {"error": {"message": "refused"}}})
        it = await agent.stream("x")
        with pytest.raises(RuntimeError):
            await it.__anext__()
        return await collect(it)

    assert asyncio.run(scenario()) == []


def test_cancelled_anext_loses_no_item(standin, make_agent):
    pieces = [f"p{i} " for i in range(400)]
    rng = random.Random(7)

    async def scenario():
        agent = make_agent()
        # Sent in short bursts, so that calls often wait and are handed their piece.
        standin.script({**chat_stream(texts=pieces), "steps": [{"send": 100}, {"stall": 0.0005}] * 800})
        it = await agent.stream("x")
        got, cancelled = [], 0
        while True:
            step = asyncio.ensure_future(it.__anext__())
            for _ in range(rng.randrange(3)):
                await asyncio.sleep(0)
            if rng.random() < 0.2:
                time.sleep(0.0001)  # the loop busy: an item handed over meanwhile waits in its queue
            if rng.random() < 0.5 and not step.done():
                step.cancel()
            try:
                got.append(await step)
            except asyncio.CancelledError:
                cancelled += 1
            except StopAsyncIteration:
                return got, cancelled

    got, cancelled = asyncio.run(scenario())
    assert got == pieces
    assert cancelled > 50


def test_a_next_cancelled_after_its_item_came_leaves_it_to_the_call_after(standin, make_agent):
    """The first piece reaches a waiting call while the loop is busy; that call is cancelled
    before the loop takes the piece: the calls after it get every piece, in order."""
    pieces = ["p0", "p1", "p2"]

    async def scenario():
        agent = make_agent()
        for round_number in range(5):
            # The body waits until the call waits, so the piece cannot be at hand before it.
            standin.script({**chat_stream(texts=pieces), "steps": [{"wait": f"body{round_number}"}]})
            it = await agent.stream("x")
            waiting = it.__anext__()
            standin.release(f"body{round_number}")
            # The loop stays busy while the reply is streamed and its first piece handed over.
            assert standin.wait_for_outcome("complete", round_number + 1)
            time.sleep(0.1)
            waiting.cancel()
            assert await collect(it) == pieces
            assert waiting.cancelled()

    asyncio.run(scenario())


def test_concurrent_anext_calls_are_served_in_call_order(standin, make_agent):
    pieces = [f"{i}," for i in range(60)]

    async def scenario(round_number):
        agent = make_agent()
        standin.script(chat_stream(texts=pieces))
        it = await agent.stream("x")
        steps = [asyncio.ensure_future(it.__anext__()) for _ in range(60)]
        for step in steps[round_number % 3::3]:
            step.cancel()
        outcomes = await asyncio.gather(*steps, return_exceptions=True)
        delivered = [o for o in outcomes if isinstance(o, str)]
        return delivered + [item async for item in it]

    for round_number in range(15):
        assert asyncio.run(scenario(round_number)) == pieces


def test_dropped_iterator_stops_the_run(standin, make_agent):
    async def scenario():
        agent = make_agent()
        reply = chat_stream(texts=[f"t{i}" for i in range(200)])
        standin.script({**reply, "steps": [{"send": 300}, {"wait": "rest"}]})
        it = await agent.stream("x")
        assert (await it.__anext__()).startswith("t")
        del it
        gc.collect()
        standin.release("rest")
        # The reply ends whole, or cut off when the run stopped before the release: both will do.
        assert await asyncio.to_thread(standin.wait_for_ended)
        standin.script(chat_stream(texts=["fresh"]))
        assert await collect(await agent.stream("again")) == ["fresh"]

    asyncio.run(scenario())


def test_stream_and_react_agree_and_leave_history(standin, make_agent):
    async def scenario():
        agent = make_agent()
        standin.script(chat_stream(texts=["Final Answer: ", "42"]), chat_reply("Final Answer: 42"))
        streamed = "".join(await collect(await agent.stream("q")))
        blocking = await agent.react("q")
        return streamed, blocking, agent.session_state()["message_log"]

    streamed, blocking, log = asyncio.run(scenario())
    assert streamed == "Final Answer: 42" and blocking == "42"
    assert log == []


def test_end_of_run_hooks_have_run_when_the_stream_ends(standin, make_agent):
    completed = []

    async def scenario():
        agent = make_agent()
        agent.register_hook("OnComplete", lambda event, context: completed.append(context.get("total_tokens")))
        standin.script(chat_stream(texts=["a", "b"], usage={"prompt_tokens": 4, "completion_tokens": 2,
                                                             "total_tokens": 6}))
        items = [item async for item in await agent.stream("x")]
        return items

    items = asyncio.run(scenario())
    assert items[:2] == ["a", "b"] and items[2].endswith('"type":"usage"}')
    assert completed[-1] == "6"  # the end-of-run hook, with the run's token count
