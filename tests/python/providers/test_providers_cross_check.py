"""Our vendor clients and the official `openai` package, pointed at the same stand-in service,
read the same replies the same way; the requests we send are accepted by its request types.
Our side is the native `providers_call_dump` tool (the clients have no Python surface yet)."""
import collections.abc
import json
import os
import pathlib
import ssl
import subprocess
import sys
import typing

import pytest
import typing_extensions
from typing_extensions import is_typeddict

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "support"))

from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401

openai = pytest.importorskip("openai", reason="the openai package is not installed")
from pydantic import TypeAdapter  # noqa: E402
from openai.types.chat import completion_create_params  # noqa: E402
from openai.types.responses import response_create_params, ResponseOutputTextParam  # noqa: E402

KEY = "sk-cross-check-91c0"
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


def find_tool() -> pathlib.Path | None:
    explicit = os.environ.get("VELM_PROVIDERS_CALL_DUMP")
    if explicit:
        return pathlib.Path(explicit)
    built = sorted(ROOT.glob("build/*/tests/native/providers/providers_call_dump"), key=lambda p: p.stat().st_mtime)
    return built[-1] if built else None


TOOL = find_tool()
pytestmark = pytest.mark.skipif(TOOL is None or not TOOL.exists(),
                                reason="providers_call_dump is not built (set VELM_PROVIDERS_CALL_DUMP)")


@pytest.fixture
def standin(llm_standin, tmp_path, monkeypatch):
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("HOME", str(tmp_path))
    monkeypatch.chdir(tmp_path)
    return llm_standin


def base(standin, https: bool) -> str:
    return standin.https_base if https else standin.http_base


def ours(standin, command: dict, https: bool = False) -> dict:
    command = {"base_url": base(standin, https), "api_key": KEY, "model": "m", **command}
    env = dict(os.environ, CURL_CA_BUNDLE=standin.ca_file)
    done = subprocess.run([str(TOOL)], input=json.dumps(command).encode(), capture_output=True, timeout=60, env=env,
                          check=True)
    return json.loads(done.stdout)


def sdk(standin, https: bool = False):
    http_client = openai.DefaultHttpxClient(verify=ssl.create_default_context(cafile=standin.ca_file), trust_env=False)
    return openai.OpenAI(api_key=KEY, base_url=base(standin, https), max_retries=0, http_client=http_client)


SCHEMES = pytest.mark.parametrize("https", [False, True], ids=["http", "https"])

CHAT_REPLY = {
    "id": "chatcmpl-9x", "object": "chat.completion", "created": 1733150400, "model": "gpt-4o-2024-08-06",
    "system_fingerprint": "fp_1",
    "choices": [{"index": 0, "finish_reason": "tool_calls", "logprobs": None, "message": {
        "role": "assistant", "content": "Checking the weather in Zürich.", "refusal": None,
        "tool_calls": [{"id": "call_A", "type": "function",
                        "function": {"name": "weather", "arguments": "{\"city\": \"Zürich\"}"}}]}}],
    "usage": {"prompt_tokens": 31, "completion_tokens": 12, "total_tokens": 43,
              "prompt_tokens_details": {"cached_tokens": 8, "audio_tokens": 0}},
}


def chunk(delta, finish=None, usage=None, choices=True):
    return {"id": "chatcmpl-9y", "object": "chat.completion.chunk", "created": 1733150400, "model": "gpt-4o",
            "choices": [{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}] if choices else [],
            "usage": usage}


CHAT_STREAM = [
    chunk({"role": "assistant", "content": ""}),
    chunk({"content": "Hel"}), chunk({"content": "lo, "}), chunk({"content": "wörld 東京"}),
    chunk({"tool_calls": [{"index": 0, "id": "call_A", "type": "function", "function": {"name": "weather", "arguments": ""}}]}),
    chunk({"tool_calls": [{"index": 0, "function": {"arguments": "{\"city\": "}}]}),
    chunk({"tool_calls": [{"index": 1, "id": "call_B", "type": "function", "function": {"name": "time", "arguments": "{}"}}]}),
    chunk({"tool_calls": [{"index": 0, "function": {"arguments": "\"Zürich\"}"}}]}),
    chunk({}, finish="tool_calls"),
    chunk(None, choices=False, usage={"prompt_tokens": 9, "completion_tokens": 4, "total_tokens": 13}),
    "[DONE]",
]

USAGE = {"input_tokens": 11, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 7,
         "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 18}


def responses_reply(output, status="completed"):
    return {"id": "resp_1", "object": "response", "created_at": 1733150400, "status": status, "model": "gpt-4o",
            "output": output, "usage": USAGE, "parallel_tool_calls": True, "tool_choice": "auto", "tools": []}


MESSAGE_ITEM = {"type": "message", "id": "msg_1", "status": "completed", "role": "assistant",
                "content": [{"type": "output_text", "text": "Hello wörld", "annotations": []}]}
CALL_ITEM = {"type": "function_call", "id": "fc_1", "call_id": "call_A", "name": "weather",
             "arguments": "{\"city\":\"Zürich\"}", "status": "completed"}


def responses_stream():
    pending = dict(CALL_ITEM, arguments="", status="in_progress")
    return [
        {"type": "response.created", "sequence_number": 0, "response": responses_reply([], "in_progress")},
        {"type": "response.output_text.delta", "sequence_number": 1, "item_id": "msg_1", "output_index": 0,
         "content_index": 0, "delta": "Hello", "logprobs": []},
        {"type": "response.output_text.delta", "sequence_number": 2, "item_id": "msg_1", "output_index": 0,
         "content_index": 0, "delta": " wörld", "logprobs": []},
        {"type": "response.output_item.added", "sequence_number": 3, "output_index": 1, "item": pending},
        {"type": "response.function_call_arguments.delta", "sequence_number": 4, "item_id": "fc_1", "output_index": 1,
         "delta": "{\"city\":"},
        {"type": "response.function_call_arguments.delta", "sequence_number": 5, "item_id": "fc_1", "output_index": 1,
         "delta": "\"Zürich\"}"},
        {"type": "response.function_call_arguments.done", "sequence_number": 6, "item_id": "fc_1", "output_index": 1,
         "arguments": "{\"city\":\"Zürich\"}", "name": "weather"},
        {"type": "response.output_item.done", "sequence_number": 7, "output_index": 1, "item": CALL_ITEM},
        {"type": "response.completed", "sequence_number": 8, "response": responses_reply([MESSAGE_ITEM, CALL_ITEM])},
    ]


def usage_of(record) -> dict:
    return {k: record[k] for k in ("prompt_tokens", "completion_tokens", "total_tokens")}


# --- replies read alike ---


@SCHEMES
def test_chat_replies_read_alike(standin, https):
    standin.script({"json": CHAT_REPLY, "times": 2})
    mine = ours(standin, {}, https)["reply"]["OpenAI"]
    theirs = sdk(standin, https).chat.completions.create(model="m", messages=[{"role": "user", "content": "hi"}])
    assert (mine["id"], mine["model"], mine["created"]) == (theirs.id, theirs.model, theirs.created)
    message, choice = mine["choices"][0]["message"], theirs.choices[0]
    assert (message["content"], mine["choices"][0]["finish_reason"]) == (choice.message.content, choice.finish_reason)
    assert [(c["id"], c["function"]["name"], c["function"]["arguments"]) for c in message["tool_calls"]] == [
        (c.id, c.function.name, c.function.arguments) for c in choice.message.tool_calls]
    assert usage_of(mine["usage"]) == theirs.usage.model_dump(include={"prompt_tokens", "completion_tokens", "total_tokens"})
    assert mine["usage"]["prompt_tokens_details"]["cached_tokens"] == theirs.usage.prompt_tokens_details.cached_tokens


@SCHEMES
def test_chat_streams_read_alike(standin, https):
    standin.script({"sse": CHAT_STREAM, "times": 2})
    mine = ours(standin, {"stream": True}, https)["items"]
    pieces, calls, usage = [], {}, None
    for c in sdk(standin, https).chat.completions.create(model="m", messages=[{"role": "user", "content": "hi"}],
                                                         stream=True):
        usage = c.usage or usage
        for choice in c.choices:
            if choice.delta.content:
                pieces.append(choice.delta.content)
            for call in choice.delta.tool_calls or []:
                entry = calls.setdefault(call.index, {"id": None, "name": "", "arguments": ""})
                entry["id"] = call.id or entry["id"]
                entry["name"] += call.function.name or "" if call.function else ""
                entry["arguments"] += call.function.arguments or "" if call.function else ""
    assert [i["text"] for i in mine if "text" in i] == pieces
    # A call goes out as soon as it is whole, so ours may come in another order.
    assert sorted((i["tool_call"]["id"], i["tool_call"]["name"], i["tool_call"]["args"]) for i in mine if "tool_call" in i) == \
        sorted((c["id"], c["name"], json.loads(c["arguments"])) for c in calls.values())
    assert [usage_of(i["usage"]) for i in mine if "usage" in i] == [
        usage.model_dump(include={"prompt_tokens", "completion_tokens", "total_tokens"})]
    assert mine[-1] == {"done": True}


@SCHEMES
def test_responses_replies_read_alike(standin, https):
    standin.script({"json": responses_reply([MESSAGE_ITEM, CALL_ITEM]), "times": 2})
    mine = ours(standin, {"api_mode": True}, https)["reply"]["Responses"]
    theirs = sdk(standin, https).responses.create(model="m", input="hi")
    assert (mine["id"], mine["status"], mine["model"]) == (theirs.id, theirs.status, theirs.model)
    texts = [p["text"] for item in mine["output"] if item["type"] == "message" for p in item["content"]]
    assert "".join(texts) == theirs.output_text
    calls = [(i["call_id"], i["name"], i["arguments"]) for i in mine["output"] if i["type"] == "function_call"]
    assert calls == [(i.call_id, i.name, i.arguments) for i in theirs.output if i.type == "function_call"]
    assert (mine["usage"]["input_tokens"], mine["usage"]["output_tokens"], mine["usage"]["total_tokens"]) == (
        theirs.usage.input_tokens, theirs.usage.output_tokens, theirs.usage.total_tokens)


@SCHEMES
def test_responses_streams_read_alike(standin, https):
    standin.script({"sse": responses_stream(), "times": 2})
    mine = ours(standin, {"api_mode": True, "stream": True}, https)["items"]
    pieces, names, calls, usage = [], {}, [], None
    for event in sdk(standin, https).responses.create(model="m", input="hi", stream=True):
        if event.type == "response.output_text.delta":
            pieces.append(event.delta)
        elif event.type == "response.output_item.added" and event.item.type == "function_call":
            names[event.item.id] = (event.item.name, event.item.call_id)
        elif event.type == "response.function_call_arguments.done":
            name, call_id = names[event.item_id]
            calls.append((call_id, name, json.loads(event.arguments)))
        elif event.type == "response.completed":
            usage = event.response.usage
    assert [i["text"] for i in mine if "text" in i] == pieces
    assert [(i["tool_call"]["id"], i["tool_call"]["name"], i["tool_call"]["args"]) for i in mine if "tool_call" in i] == calls
    assert [usage_of(i["usage"]) for i in mine if "usage" in i] == [
        {"prompt_tokens": usage.input_tokens, "completion_tokens": usage.output_tokens, "total_tokens": usage.total_tokens}]
    assert mine[-1] == {"done": True}


# --- requests accepted by the package's request types ---


_EAGER: dict = {}


def total_where_declared(tp, key) -> bool:
    for parent in getattr(tp, "__orig_bases__", ()):
        if is_typeddict(parent) and key in typing_extensions.get_type_hints(parent):
            return total_where_declared(parent, key)
    return tp.__total__


def eager(tp):
    """The request type with every Iterable[X] read as list[X]: pydantic checks iterables only
    while they are walked, and its lazy walk fails on unions of typed dicts."""
    if is_typeddict(tp):
        if tp not in _EAGER:
            fields = {}
            for key, hint in typing_extensions.get_type_hints(tp, include_extras=True).items():
                if typing.get_origin(hint) not in (typing.Required, typing.NotRequired):
                    hint = (typing.Required if total_where_declared(tp, key) else typing.NotRequired)[hint]
                fields[key] = eager(hint)
            _EAGER[tp] = typing_extensions.TypedDict(tp.__name__, fields, total=False)
        return _EAGER[tp]
    origin, args = typing.get_origin(tp), typing.get_args(tp)
    if origin in (collections.abc.Iterable, list):
        return list[eager(args[0])]
    if origin is dict:
        return dict[args[0], eager(args[1])]
    if origin is typing.Union:
        return typing.Union[tuple(eager(a) for a in args)]
    if origin in (typing.Required, typing.NotRequired):
        return origin[eager(args[0])]
    if origin is typing.Annotated:
        return typing.Annotated[(eager(args[0]),) + tuple(tp.__metadata__)]
    return tp


def accepted(params_type, body: dict) -> dict:
    """What the request type keeps of the body: members it does not declare are dropped."""
    return TypeAdapter(eager(params_type)).validate_python(body)


HISTORY = [
    {"System": {"content": "Be brief."}},
    {"User": {"content": [{"type": "text", "text": "What is in this image?"},
                          {"type": "binary", "binary": {"content_type": "image/png", "source": {"base64": "iVBORw0KGgo="}}}]}},
    {"AssistantToolCall": {"tool_call_id": "call_1", "name": "weather", "args": {"city": "Zürich", "days": 2}}},
    {"ToolResult": {"tool_call_id": "call_1", "content": "sunny"}},
    {"Assistant": {"content": "It is sunny."}},
    {"User": {"content": "And tomorrow?"}},
]
TOOLS = [{"name": "weather", "description": "Weather by city",
          "parameters": {"type": "object", "properties": {"city": {"type": "string"}}, "required": ["city"]}}]
REQUESTS = {
    "bare": {},
    "history, tools and settings": {"messages": HISTORY, "tools": TOOLS, "persona": "A careful helper",
                                    "temperature": 0.7, "top_p": 0.9, "max_tokens": 256, "reasoning_effort": "high"},
}


@pytest.mark.parametrize("stream", [False, True], ids=["blocking", "streamed"])
@pytest.mark.parametrize("name", list(REQUESTS))
def test_chat_requests_are_accepted(standin, name, stream):
    standin.script({"status": 500, "json": {"error": {"message": "recorded"}}})
    ours(standin, dict(REQUESTS[name], stream=stream))
    body = standin.requests()[0]["json"]
    params = completion_create_params.CompletionCreateParamsStreaming if stream else \
        completion_create_params.CompletionCreateParamsNonStreaming
    expected = json.loads(json.dumps(body))
    for message in expected["messages"]:
        # Our assistant tool-call messages also name the call as their own tool_call_id; the
        # request types have no such member for assistant messages.
        if message["role"] == "assistant" and "tool_calls" in message:
            assert message.pop("tool_call_id") == message["tool_calls"][0]["id"]
    assert accepted(params, body) == expected


@pytest.mark.parametrize("stream", [False, True], ids=["blocking", "streamed"])
@pytest.mark.parametrize("name", list(REQUESTS))
def test_responses_requests_are_accepted(standin, name, stream):
    standin.script({"status": 500, "json": {"error": {"message": "recorded"}}})
    ours(standin, dict(REQUESTS[name], stream=stream, api_mode=True))
    body = standin.requests()[0]["json"]
    params = response_create_params.ResponseCreateParamsStreaming if stream else \
        response_create_params.ResponseCreateParamsNonStreaming
    # Earlier assistant text goes back as output_text parts without item ids, which the API
    # takes but the request types only declare for items that carry an id and a status.
    assistant = [i for i in body["input"] if i.get("role") == "assistant"]
    for item in assistant:
        for part in item["content"]:
            assert accepted(ResponseOutputTextParam, part) == part
    rest = dict(body, input=[i for i in body["input"] if i.get("role") != "assistant"])
    # The request types want "strict" on every function tool, if only as null; the Parts send
    # none and leave the service's default.
    for tool in rest.get("tools", []):
        assert "strict" not in tool
        tool["strict"] = None
    assert accepted(params, rest) == rest


def test_a_bare_request_is_the_one_the_package_sends(standin):
    standin.script({"json": CHAT_REPLY, "times": 2})
    ours(standin, {"input": "hi"})
    sdk(standin).chat.completions.create(model="m", messages=[{"role": "system", "content": ""},
                                                             {"role": "user", "content": "hi"}],
                                         stream=False)
    mine, theirs = (r["json"] for r in standin.requests())
    assert mine == theirs
