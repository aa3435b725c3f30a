"""An agent run end to end: an AgentConfig, a Python tool and the shell tool, a blocking run, a
streamed run printed as it arrives, and the session saved to a file and restored.

Which LLM service it talks to:
- OPENAI_API_KEY and OPENAI_BASE_URL in the environment (OPENAI_MODEL optional), or
- "api_key" and "base_url" (and "model") in the "llm" section of the configuration files
  (/etc/kesh/conf, ~/.kesh/conf, ~/.config/kesh/conf, ./kesh/conf);
- otherwise the built-in stand-in service (tests/support/llm_standin) on 127.0.0.1, scripted
  with the replies a model would give, so the example runs on a machine without any service.
"""
from __future__ import annotations

import asyncio
import json
import os
import pathlib
import sys
import tempfile
from contextlib import nullcontext

import velm_native
from velm_native import Agent, AgentConfig, PythonTool

ROOT = pathlib.Path(__file__).resolve().parents[1]
TASK = "How many words are in 'the quick brown fox', and which kernel does this machine run?"
STREAM_TASK = "Say in one short sentence what this answer tells: {answer}"
STREAM_EVENT_TYPES = {"thinking", "tool_call", "usage"}


def configured_service() -> dict | None:
    """The service from the environment, else from the configuration files; None if neither."""
    key, url = os.environ.get("OPENAI_API_KEY"), os.environ.get("OPENAI_BASE_URL")
    if key and url:
        return {"api_key": key, "base_url": url, "model": os.environ.get("OPENAI_MODEL", "gpt-4o-mini")}
    loader = velm_native.ConfigLoader()
    loader.discover()
    llm = (loader.load_sync() or {}).get("llm") or {}
    if isinstance(llm.get("api_key"), str) and isinstance(llm.get("base_url"), str):
        return {"api_key": llm["api_key"], "base_url": llm["base_url"], "model": llm.get("model", "gpt-4o-mini")}
    return None


def standin_service():
    """The built-in stand-in service (started by its with block)."""
    sys.path.insert(0, str(ROOT / "tests" / "support"))
    from llm_standin import RunningStandIn
    return RunningStandIn(with_proxy=False)


def script_conversation(standin) -> None:
    """What a model would answer to the example's two tasks."""
    from llm_standin.conversation import chat_reply, chat_stream, tool_call

    standin.script(
        chat_reply("Thought: I'll count the words with the tool.",
                   tool_calls=[tool_call("word_count", {"text": "the quick brown fox"}, "call_words")]),
        chat_reply("Thought: now the kernel.", tool_calls=[tool_call("shell", {"command": "uname -sr"}, "call_uname")]),
        chat_reply("Thought: I have both.\nFinal Answer: 'the quick brown fox' has 4 words; "
                   "the kernel is the one the shell reported."),
        # The streamed answer, one piece at a time, with short pauses so it visibly streams.
        {**chat_stream(texts=["Final Answer: ", "four ", "words, ", "and ", "a ", "Linux ", "kernel."]),
         "chunked": True, "steps": [step for _ in range(7) for step in ({"send": 150}, {"stall": 0.15})]},
    )


def stream_event(item: str) -> dict | None:
    """The event a streamed item carries, or None for a piece of the answer. A model that answers
    in JSON sends pieces starting with "{" too: an event is a JSON object of a known type."""
    try:
        value = json.loads(item) if item.startswith("{") else None
    except ValueError:
        return None
    return value if isinstance(value, dict) and value.get("type") in STREAM_EVENT_TYPES else None


def word_count(args: dict) -> str:
    # A tool returns JSON text: here an object with the count.
    return json.dumps({"words": len(args["text"].split())})


async def main() -> None:
    service = configured_service()
    standin = standin_service() if service is None else None
    with standin or nullcontext():
        if standin:
            script_conversation(standin)
            service = {"api_key": "sk-standin", "base_url": standin.http_base, "model": "standin-model"}
            print(f"No LLM service configured: using the built-in stand-in service at {service['base_url']}")
        else:
            print(f"Using the LLM service at {service['base_url']} (model {service['model']})")
        config = AgentConfig(name="quickstart", model=service["model"], base_url=service["base_url"],
                             api_key=service["api_key"], temperature=0.2,
                             system_prompt="You are a careful assistant. Use the tools when they help.")
        config.max_steps = 6
        agent = Agent.from_config(config)
        schema = json.dumps({"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]})
        await agent.add_tool(PythonTool("word_count", "Counts the words of a text", "", schema, word_count))
        await agent.add_bash_tool("shell", str(ROOT))
        print("tools:", agent.list_tools(), "+ word_count (Python)")
        # A hook sees every tool call as it happens.
        agent.register_hook("AfterToolCall", lambda event, context: print(
            f"  tool {context.get('tool_name')} -> {context.get('tool_result')}"))

        print(f"\n> {TASK}")
        answer = await agent.react(TASK)
        print(f"answer: {answer}")

        # Each run starts from the agent's own session, so the second task carries what it needs.
        stream_task = STREAM_TASK.format(answer=answer)
        print(f"\n> {stream_task}")
        print("streamed: ", end="", flush=True)
        async for item in await agent.stream(stream_task):
            event = stream_event(item)
            if event:
                print(f"[{event['type']}]", end=" ", flush=True)
            else:
                print(item, end="", flush=True)
        print()

        # Runs leave the agent's session alone: keep what matters of them in it explicitly.
        agent.add_message({"role": "user", "content": TASK})
        agent.add_message({"role": "assistant", "content": answer})
        agent.set_session_context({"example": "quickstart"})
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "session.json")
            agent.save_session(path)
            restored = Agent.from_config(config)
            restored.restore_session(path)
            print(f"\nsession saved to {path} and restored into a new agent:")
            for message in restored.get_messages():
                print(f"  {message['role']}: {message['content']}")
            print(f"  context: {restored.session_context()}")


if __name__ == "__main__":
    asyncio.run(main())
