"""One scripted conversation read twice from the stand-in: by an agent of this module and by
the official `openai` client. What the agent streams and answers must match what openai reads."""
import asyncio
import json

import pytest

from llm_standin.conversation import chat_reply, chat_stream, tool_call
from velm_native import PythonTool

openai = pytest.importorskip("openai", reason="the openai package is not installed")

USAGE = {"prompt_tokens": 21, "completion_tokens": 8, "total_tokens": 29}


def streamed_turns():
    return [chat_stream(reasoning=["look ", "it up"], tool_calls=[tool_call("lookup", {"city": "Oslo"}, "call_7")]),
            chat_stream(texts=["Final Answer: ", "Oslo is ", "cold ", "é☃"], usage=USAGE)]


def read_with_openai(standin, replies, stream):
    client = openai.OpenAI(base_url=standin.http_base, api_key="sk-x", max_retries=0)
    standin.script(*replies)
    turns = []
    for _ in replies:
        if not stream:
            reply = client.chat.completions.create(model="m", messages=[{"role": "user", "content": "q"}])
            turns.append(reply)
            continue
        text, reasoning, calls, usage = [], [], {}, None
        for chunk in client.chat.completions.create(model="m", messages=[{"role": "user", "content": "q"}],
                                                    stream=True):
            if chunk.usage:
                usage = chunk.usage
            for choice in chunk.choices:
                delta = choice.delta
                if delta.content:
                    text.append(delta.content)
                if getattr(delta, "reasoning_content", None):
                    reasoning.append(delta.reasoning_content)
                for call in delta.tool_calls or []:
                    calls.setdefault(call.index, call)
        turns.append((text, reasoning, calls, usage))
    return turns


def test_streamed_items_match_openai(standin, make_agent):
    async def ours():
        agent = make_agent()
        await agent.add_tool(PythonTool("lookup", "d", "", "{}", lambda a: json.dumps("cold")))
        standin.script(*streamed_turns())
        return [item async for item in await agent.stream("q")]

    items = asyncio.run(ours())
    standin.reset()
    (_, reasoning, calls, _), (text, _, _, usage) = read_with_openai(standin, streamed_turns(), stream=True)
    call = calls[0]
    expected = [json.dumps({"text": piece, "type": "thinking"}, separators=(",", ":"), ensure_ascii=False)
                for piece in reasoning]
    expected.append(json.dumps({"args": json.loads(call.function.arguments), "id": call.id,
                                "name": call.function.name, "type": "tool_call"}, separators=(",", ":")))
    expected += text
    expected.append(json.dumps({"completionTokens": usage.completion_tokens, "promptTokens": usage.prompt_tokens,
                                "totalTokens": usage.total_tokens, "type": "usage"}, separators=(",", ":")))
    assert items == expected


def test_blocking_answer_matches_openai(standin, make_agent):
    replies = [chat_reply(tool_calls=[tool_call("lookup", {"city": "Oslo"}, "call_7")]),
               chat_reply("Thought: known.\nFinal Answer:  Oslo is cold é☃ ")]

    async def ours():
        agent = make_agent()
        await agent.add_tool(PythonTool("lookup", "d", "", "{}", lambda a: json.dumps("cold")))
        standin.script(*replies)
        return await agent.react("q")

    answer = asyncio.run(ours())
    standin.reset()
    first, second = read_with_openai(standin, replies, stream=False)
    assert first.choices[0].message.tool_calls[0].function.name == "lookup"
    assert answer == second.choices[0].message.content.split("Final Answer:", 1)[1].strip()
