"""The agent RPC protocol as an eclipse-zenoh client sees it: hand-written requests, and the
replies' key expressions and JSON text byte for byte."""
import json
import time

import pytest
import zenoh

from bus_helpers import free_port, zenoh_config
from llm_standin.conversation import chat_stream
from served_agents import served_agent
from wire import decode, encode

ENDPOINT = "agents/wire"
LIST_REQUEST = encode('{"method":"tool/list"}')


def their_get(peer, key, payload, timeout=5.0):
    """Every reply, unconsolidated: (key expression, "ok" | "err", payload bytes)."""
    replies = peer.get(key, payload=payload, timeout=timeout, consolidation=zenoh.ConsolidationMode.NONE)
    out = []
    for reply in replies:
        if reply.ok is not None:
            out.append((str(reply.ok.key_expr), "ok", reply.ok.payload.to_bytes()))
        else:
            out.append((None, "err", reply.err.payload.to_bytes()))
    return out


@pytest.fixture
def peer(standin):
    port = free_port()
    with served_agent(listen=[f"tcp/127.0.0.1:{port}"], endpoint=ENDPOINT, base_url=standin.http_base):
        session = zenoh.open(zenoh_config(connect=[f"tcp/127.0.0.1:{port}"]))
        try:
            deadline = time.monotonic() + 20
            while not their_get(session, ENDPOINT, LIST_REQUEST, 0.5):
                assert time.monotonic() < deadline, "the served agent was never reached"
            yield session
        finally:
            session.close()


CASES = [
    ("call", '{"tool_name":"add","args":{"b":2,"a":1},"method":"tool/call","extra":true}',
     [("ok", '{"ok":true,"result":{"by":"served","sum":3},"error":null}')]),
    ("call within the caller's time-out", '{"method":"tool/call","tool_name":"add","args":{"a":1,"b":2},"timeout_ms":5000}',
     [("ok", '{"ok":true,"result":{"by":"served","sum":3},"error":null}')]),
    ("call past the caller's time-out", '{"method":"tool/call","tool_name":"add","args":{"a":1,"b":2},"timeout_ms":0}',
     [("ok", '{"ok":false,"result":null,"error":"the caller\'s time-out passed"}')]),
    ("array form", '["tool/list",null,null,null]', [("ok", '{"ok":true,"result":{"tools":[]},"error":null}')]),
    ("array form with a time-out", '["tool/list",null,null,null,5000]',
     [("ok", '{"ok":true,"result":{"tools":[]},"error":null}')]),
    ("whole time-out written as a float", '{"method":"tool/call","tool_name":"add","args":{"a":1,"b":2},"timeout_ms":5000.0}',
     [("ok", '{"ok":true,"result":{"by":"served","sum":3},"error":null}')]),
    ("time-out in exponent form", '["tool/call",null,"add",{"a":1,"b":2},1e3]',
     [("ok", '{"ok":true,"result":{"by":"served","sum":3},"error":null}')]),
    ("unsupported", '{"method":"Tool/List"}', [("ok", '{"ok":false,"result":null,"error":"unsupported method"}')]),
    ("underscore tool method", '{"method":"tool_call","tool_name":"add"}',
     [("ok", '{"ok":false,"result":null,"error":"unsupported method"}')]),
    ("missing tool name", '{"method":"tool/call"}',
     [("ok", '{"ok":false,"result":null,"error":"Tool not found: "}')]),
    ("not JSON", "hello there", []),
    ("duplicate keys", '{"method":"tool/list","method":"tool/list"}', []),
    ("short array", '["tool/list",null,null]', []),
]


@pytest.mark.parametrize("request_text, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_hand_written_requests(peer, request_text, expected):
    replies = their_get(peer, ENDPOINT, encode(request_text))
    assert [(kind, decode(body)) for _, kind, body in replies] == expected
    assert all(key == ENDPOINT for key, _, _ in replies)


MALFORMED_TIMEOUTS = [("-1", "-1"), ("1.5", "1.5"), ("1e300", "1e+300"), ('"100"', "a string"), ("true", "true"),
                      ("[]", "an array"), ("{}", "an object"), ("18446744073709551616", "1.8446744073709552e+19")]


@pytest.mark.parametrize("method", ["tool/call", "llm/run"])
@pytest.mark.parametrize("written, shown", MALFORMED_TIMEOUTS, ids=[m[0] for m in MALFORMED_TIMEOUTS])
def test_a_malformed_timeout_is_answered_with_a_request_error(peer, method, written, shown):
    request = f'{{"method":"{method}","task":"hi","tool_name":"add","args":{{"a":1,"b":2}},"timeout_ms":{written}}}'
    error = f"invalid request JSON: `timeout_ms` must be a whole number of milliseconds from 0 to 2^64 - 1, not {shown}"
    replies = their_get(peer, ENDPOINT, encode(request))
    assert [(kind, json.loads(decode(body))) for _, kind, body in replies] == [
        ("ok", {"ok": False, "result": None, "error": error})]


def test_no_payload_gets_one_error_reply(peer):
    assert their_get(peer, ENDPOINT, None) == [(None, "err", b"No payload in query")]


def test_undecodable_payload_gets_no_reply(peer):
    assert their_get(peer, ENDPOINT, b"\x00\x01") == []


def test_streamed_run_events_on_the_endpoint_whatever_the_selector(peer, standin):
    standin.script(chat_stream(texts=["He", "llo"], reasoning=["hmm"]))
    replies = their_get(peer, "agents/*", encode('{"method":"stream_run","task":"greet"}'), timeout=20)
    assert [(key, kind, decode(body)) for key, kind, body in replies] == [
        (ENDPOINT, "ok", '{"ok":true,"result":{"event":{"text":"He","type":"text"}},"error":null}'),
        (ENDPOINT, "ok", '{"ok":true,"result":{"event":{"text":"llo","type":"text"}},"error":null}'),
        (ENDPOINT, "ok", '{"ok":true,"result":{"event":{"text":"Hello","type":"done"}},"error":null}'),
    ]
