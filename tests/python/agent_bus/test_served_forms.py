"""The served agent's request and reply forms as the README gives them, sent by an eclipse-zenoh
program with the README's own encoder and decoder: each documented request gets its documented
replies, a run without its task is refused rather than run on an empty one, and a request that is
no such object gets no reply."""
import json

import pytest
import zenoh

from bus_helpers import README, readme_section_code
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from test_rpc_wire import ENDPOINT, peer  # noqa: F401 (a fixture)


@pytest.fixture(scope="module")
def codec():
    names = {}
    exec(compile(readme_section_code("Payloads for other Zenoh libraries"), str(README), "exec"), names)
    return names["encode"], names["decode"]


def ok(result):
    return {"ok": True, "result": result, "error": None}


def failed(error):
    return {"ok": False, "result": None, "error": error}


def event(**body):
    return ok({"event": body})


NO_TASK = failed("invalid request JSON: missing field `task`")
ADDED = ok({"by": "served", "sum": 3})
# (name, what the stand-in answers, the request, the replies)
FORMS = [
    ("llm/run", [chat_reply("Final Answer: four")], {"method": "llm/run", "task": "2+2?"}, [ok({"text": "four"})]),
    ("llm_run", [chat_reply("Final Answer: four")], {"method": "llm_run", "task": "2+2?"}, [ok({"text": "four"})]),
    ("stream/run", [chat_stream(texts=["fo", "ur"])], {"method": "stream/run", "task": "2+2?"},
     [event(text="fo", type="text"), event(text="ur", type="text"), event(text="four", type="done")]),
    ("stream/run with a tool call",
     [chat_stream(tool_calls=[tool_call("add", {"a": 1, "b": 2}, "c1")]), chat_stream(texts=["3"])],
     {"method": "stream_run", "task": "1+2?"},
     [event(args={"a": 1, "b": 2}, id="c1", name="add", type="tool_call"), event(text="3", type="text"),
      event(text="3", type="done")]),
    ("tool/list (Python tools are not listed)", [], {"method": "tool/list"}, [ok({"tools": []})]),
    ("tool/call", [], {"method": "tool/call", "tool_name": "add", "args": {"a": 1, "b": 2}}, [ADDED]),
    ("tool/call of an unknown tool", [], {"method": "tool/call", "tool_name": "nope"}, [failed("Tool not found: nope")]),
    ("array form", [], ["tool/call", None, "add", {"a": 1, "b": 2}, 5000], [ADDED]),
    ("unknown keys ignored", [], {"method": "tool/call", "tool_name": "add", "args": {"a": 1, "b": 2}, "id": 7}, [ADDED]),
    ("another method", [], {"method": "tool/run"}, [failed("unsupported method")]),
    ("llm/run without task", [], {"method": "llm/run"}, [NO_TASK]),
    ("stream/run with task null", [], {"method": "stream/run", "task": None}, [NO_TASK]),
    ("task nested in params", [], {"method": "stream/run", "params": {"task": "2+2?"}}, [NO_TASK]),
    ("empty task", [chat_reply("Final Answer: nothing asked")], {"method": "llm/run", "task": ""},
     [ok({"text": "nothing asked"})]),
    ("task of the wrong type", [], {"method": "llm/run", "task": 5}, []),
    ("no method", [], {"task": "2+2?"}, []),
]


@pytest.mark.parametrize("script, request_form, replies", [f[1:] for f in FORMS], ids=[f[0] for f in FORMS])
def test_each_documented_request_gets_its_documented_replies(peer, standin, codec, script, request_form, replies):
    encode, decode = codec
    standin.script(*script)
    got = peer.get(ENDPOINT, payload=encode(json.dumps(request_form)), timeout=20.0,
                   consolidation=zenoh.ConsolidationMode.NONE)
    heard = [json.loads(decode(r.ok.payload.to_bytes())) if r.ok is not None else r.err.payload.to_bytes() for r in got]
    assert heard == replies
    assert len(standin.requests()) == len(script), "the model was asked for a request that runs nothing"
