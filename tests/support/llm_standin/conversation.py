"""Builders for scripted chat-completions replies (see replies.py), blocking and streamed:

    standin.script(chat_reply(tool_calls=[tool_call("add", {"a": 1})]), chat_reply("Final Answer: 1"))
"""

from __future__ import annotations

import json
from typing import Any, Iterable

_USAGE = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}


def tool_call(name: str, args: Any, call_id: str = "call_1") -> dict:
    return {"id": call_id, "type": "function", "function": {"name": name, "arguments": json.dumps(args)}}


def chat_reply(content: str | None = None, tool_calls: Iterable[dict] = (), usage: dict | None = _USAGE) -> dict:
    """A chat completion with text and/or tool calls."""
    message: dict[str, Any] = {"role": "assistant", "content": content}
    calls = list(tool_calls)
    if calls:
        message["tool_calls"] = calls
    body = {"id": "chatcmpl-standin", "object": "chat.completion", "created": 1, "model": "standin",
            "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if calls else "stop"}]}
    if usage is not None:
        body["usage"] = usage
    return {"json": body}


def _chunk(delta: dict, finish: str | None = None, usage: dict | None = None) -> dict:
    chunk = {"id": "chatcmpl-standin", "object": "chat.completion.chunk", "created": 1, "model": "standin",
             "choices": [{"index": 0, "delta": delta, "finish_reason": finish}]}
    if usage is not None:
        chunk["choices"] = []
        chunk["usage"] = usage
    return chunk


def chat_stream(texts: Iterable[str] = (), reasoning: Iterable[str] = (), tool_calls: Iterable[dict] = (),
                usage: dict | None = None) -> dict:
    """A streamed reply: reasoning pieces, then text pieces, then whole tool calls, then usage."""
    events: list[Any] = [_chunk({"reasoning_content": piece}) for piece in reasoning]
    events += [_chunk({"content": piece}) for piece in texts]
    calls = list(tool_calls)
    for index, call in enumerate(calls):
        events.append(_chunk({"tool_calls": [{"index": index, **call}]}))
    events.append(_chunk({}, finish="tool_calls" if calls else "stop"))
    if usage is not None:
        events.append(_chunk({}, usage=usage))
    events.append("[DONE]")
    return {"sse": events}
