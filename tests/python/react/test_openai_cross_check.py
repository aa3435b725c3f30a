"""Our wire-format readers and the official `openai` package read the same recorded fixtures;
the fields both read must agree. Our side is the native `llm_fixture_dump` tool."""
import json
import os
import pathlib
import struct
import subprocess

import pytest

openai_models = pytest.importorskip("openai._models", reason="the openai package is not installed")
from openai._streaming import SSEDecoder  # noqa: E402
from openai.types.chat import ChatCompletion, ChatCompletionChunk  # noqa: E402
from openai.types.responses import Response, ResponseStreamEvent  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[3]
FIXTURES = ROOT / "tests" / "fixtures" / "llm"


def find_dump_tool() -> pathlib.Path | None:
    explicit = os.environ.get("VELM_LLM_FIXTURE_DUMP")
    if explicit:
        return pathlib.Path(explicit)
    built = sorted(ROOT.glob("build/*/tests/native/react/llm_fixture_dump"), key=lambda p: p.stat().st_mtime)
    return built[-1] if built else None


DUMP = find_dump_tool()
pytestmark = pytest.mark.skipif(DUMP is None or not DUMP.exists(),
                                reason="llm_fixture_dump is not built (set VELM_LLM_FIXTURE_DUMP)")


def ours(kind: str, name: str):
    done = subprocess.run([str(DUMP), kind, str(FIXTURES / name)], capture_output=True, timeout=60, check=True)
    return json.loads(done.stdout)


def theirs(model, value):
    return openai_models.construct_type(type_=model, value=value)


def sse_payloads(name: str):
    data = (FIXTURES / name).read_bytes()
    for event in SSEDecoder().iter_bytes(iter([data])):
        if event.data and event.data != "[DONE]":
            yield json.loads(event.data)


def f32(x):
    return None if x is None else struct.unpack("f", struct.pack("f", x))[0]


def check_usage(mine, usage):
    if usage is None:
        assert mine is None
        return
    assert (mine["prompt_tokens"], mine["completion_tokens"], mine["total_tokens"]) == (
        usage.prompt_tokens, usage.completion_tokens, usage.total_tokens)
    details = usage.prompt_tokens_details
    if details is None:
        assert mine["prompt_tokens_details"] is None
    else:
        assert mine["prompt_tokens_details"] == {"audio_tokens": details.audio_tokens,
                                                 "cached_tokens": details.cached_tokens}


def check_logprobs(mine, logprobs):
    if logprobs is None or logprobs.content is None:
        assert mine is None or mine["content"] is None
        return
    assert [(t["token"], f32(t["logprob"]), t["bytes"]) for t in mine["content"]] == [
        (t.token, f32(t.logprob), t.bytes) for t in logprobs.content]


def check_tool_calls(mine, calls):
    assert [(c["id"], c["type"], c["function"]["name"], c["function"]["arguments"]) for c in mine or []] == [
        (c.id, getattr(c, "type", None) or "function", c.function.name, c.function.arguments) for c in calls or []]


@pytest.mark.parametrize("name", ["chat_reply_tool_calls.json", "chat_reply_logprobs.json",
                                  "chat_reply_compatible.json"])
def test_chat_replies_agree(name):
    mine = ours("chat-reply", name)
    reply = theirs(ChatCompletion, json.loads((FIXTURES / name).read_bytes()))
    assert (mine["id"], mine["object"], mine["created"], mine["model"], mine["system_fingerprint"]) == (
        reply.id, reply.object, reply.created, reply.model, reply.system_fingerprint)
    assert len(mine["choices"]) == len(reply.choices)
    for m, c in zip(mine["choices"], reply.choices):
        assert (m["index"], m["finish_reason"]) == (c.index, c.finish_reason)
        assert (m["message"]["role"], m["message"]["content"]) == (c.message.role, c.message.content)
        assert m["message"]["reasoning_content"] == getattr(c.message, "reasoning_content", None)
        assert m["stop_reason"] == getattr(c, "stop_reason", None)
        check_tool_calls(m["message"]["tool_calls"], c.message.tool_calls)
        check_logprobs(m["logprobs"], c.logprobs)
    check_usage(mine["usage"], reply.usage)
    assert mine["nvext"] == getattr(reply, "nvext", None)


@pytest.mark.parametrize("name", ["chat_stream_tool_calls.sse", "chat_stream_text.sse"])
def test_chat_streams_agree(name):
    mine = ours("chat-stream", name)
    chunks = [theirs(ChatCompletionChunk, p) for p in sse_payloads(name)]
    assert len(mine) == len(chunks)
    for m, c in zip(mine, chunks):
        assert (m["id"], m["object"], m["created"], m["model"]) == (c.id, c.object, c.created, c.model)
        check_usage(m["usage"], c.usage)
        assert len(m["choices"]) == len(c.choices)
        for mc, cc in zip(m["choices"], c.choices):
            d, delta = mc["delta"], cc.delta
            assert (mc["index"], mc["finish_reason"]) == (cc.index, cc.finish_reason)
            assert (d["role"], d["content"]) == (delta.role, delta.content)
            assert d["reasoning_content"] == getattr(delta, "reasoning_content", None)
            assert [(t["index"], t["id"], t["type"], t["function"]["name"], t["function"]["arguments"])
                    for t in d["tool_calls"] or []] == [
                (t.index, t.id, t.type, t.function.name, t.function.arguments) for t in delta.tool_calls or []]
            check_logprobs(mc["logprobs"], cc.logprobs)


def check_item(mine, item):
    known = {"message", "function_call", "function_call_output", "reasoning", "web_search_call",
             "file_search_call", "computer_call"}
    if item.type not in known:
        assert mine == {"type": "other"}
        return
    assert mine["type"] == item.type
    if item.type == "message":
        assert (mine["id"], mine["role"]) == (item.id, item.role)
        assert len(mine["content"]) == len(item.content)
        for part, theirs_part in zip(mine["content"], item.content):
            assert part["type"] == theirs_part.type
            if part["type"] == "output_text":
                assert part["text"] == theirs_part.text
                assert part["annotations"] == [a.to_dict() for a in theirs_part.annotations]
    elif item.type == "function_call":
        assert (mine["id"], mine["call_id"], mine["name"], mine["arguments"]) == (
            item.id, item.call_id, item.name, item.arguments)
    elif item.type == "reasoning":
        assert [s["text"] for s in mine["summary"]] == [s.text for s in item.summary]
    else:
        assert mine["id"] == item.id


def check_response(mine, response):
    assert (mine["id"], mine["object"], mine["created_at"], mine["status"], mine["model"]) == (
        response.id, response.object, int(response.created_at), response.status, response.model)
    assert len(mine["output"]) == len(response.output)
    for m, item in zip(mine["output"], response.output):
        check_item(m, item)
    usage = response.usage
    if usage is None:
        assert mine["usage"] is None
    else:
        assert (mine["usage"]["input_tokens"], mine["usage"]["output_tokens"], mine["usage"]["total_tokens"]) == (
            usage.input_tokens, usage.output_tokens, usage.total_tokens)
        assert mine["usage"]["input_tokens_details"] == usage.input_tokens_details.to_dict()
        assert mine["usage"]["output_tokens_details"] == usage.output_tokens_details.to_dict()


def test_responses_reply_agrees():
    name = "responses_reply.json"
    check_response(ours("responses-reply", name), theirs(Response, json.loads((FIXTURES / name).read_bytes())))


OUR_EVENT_KINDS = {
    "response.output_text.delta": ("item_id", "output_index", "content_index", "delta"),
    "response.output_text.done": ("item_id", "output_index", "text"),
    "response.reasoning_summary_text.delta": ("item_id", "output_index", "delta"),
    "response.reasoning_text.delta": ("item_id", "output_index", "delta"),
    "response.output_item.added": ("output_index",),
    "response.output_item.done": ("output_index",),
    "response.function_call_arguments.delta": ("item_id", "output_index", "delta"),
    "response.function_call_arguments.done": ("item_id", "output_index", "arguments"),
    "response.completed": (),
    "response.incomplete": (),
    "response.failed": (),
    "error": ("message", "code"),
}


def test_responses_stream_agrees():
    name = "responses_stream.sse"
    mine = ours("responses-stream", name)
    events = [theirs(ResponseStreamEvent, p) for p in sse_payloads(name)]
    events = [e for e in events if e.type in OUR_EVENT_KINDS]
    assert {e.type for e in events} == set(OUR_EVENT_KINDS), "the fixture holds every kind we read"
    assert [m["type"] for m in mine] == [e.type for e in events]
    for m, e in zip(mine, events):
        for field in OUR_EVENT_KINDS[e.type]:
            assert m[field] == getattr(e, field), field
        if e.type in ("response.output_item.added", "response.output_item.done"):
            check_item(m["item"], e.item)
        if e.type in ("response.completed", "response.incomplete", "response.failed"):
            check_response(m["response"], e.response)
