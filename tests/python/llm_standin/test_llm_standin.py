"""The stand-in's own logic: script checking, reply rendering, delivery steps, the proxy."""

import http.client
import json
import os
import pathlib
import socket
import ssl
import subprocess
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

from llm_standin import ScriptError  # noqa: E402
from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401


def post(standin, path, body=b"{}", *, tls=False, headers=None):
    port = standin.ports["https" if tls else "http"]
    if tls:
        context = ssl.create_default_context(cafile=standin.ca_file)
        conn = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
    else:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("POST", path, body, headers or {"content-type": "application/json"})
    response = conn.getresponse()
    return response.status, dict(response.getheaders()), response.read()


@pytest.mark.parametrize(
    "reply",
    [
        "not an object",
        {"jsn": {}},
        {"json": {}, "text": "both"},
        {"steps": [{"send": "3"}]},
        {"steps": [{"send": 1, "stall": 1}]},
        {"times": 0},
        {"sse": "data"},
    ],
    ids=["not-object", "unknown-key", "two-bodies", "bad-step-value", "two-keys-in-step", "zero-times", "sse-not-list"],
)
def test_a_reply_it_cannot_serve_is_refused_when_scripted(llm_standin, reply):
    with pytest.raises(ScriptError):
        llm_standin.script(reply)


@pytest.mark.parametrize(
    "path, expected",
    [
        ("/v1/chat/completions", b'data: {"type":"x","n":1}\n\ndata: [DONE]\n\n'),
        ("/v1/responses", b'event: x\ndata: {"type":"x","n":1}\n\ndata: [DONE]\n\n'),
    ],
    ids=["chat", "responses"],
)
def test_sse_events_are_named_on_the_responses_endpoint_only(llm_standin, path, expected):
    llm_standin.script({"sse": [{"type": "x", "n": 1}, "[DONE]"]})
    status, headers, body = post(llm_standin, path)
    assert (status, body) == (200, expected)
    assert headers["Content-Type"] == "text/event-stream"
    assert headers["Transfer-Encoding"] == "chunked"


def test_replies_are_used_in_order_and_times_over(llm_standin):
    llm_standin.script({"json": {"n": 1}, "times": 2}, {"status": 429, "text": "slow"})
    answers = [post(llm_standin, "/v1/chat/completions")[::2] for _ in range(4)]
    assert answers[:3] == [(200, b'{"n":1}'), (200, b'{"n":1}'), (429, b"slow")]
    status, body = answers[3]
    assert status == 500 and b"no scripted reply" in body


def test_other_paths_are_not_found_and_use_no_reply(llm_standin):
    llm_standin.script({"json": {}})
    assert post(llm_standin, "/v1/models")[0] == 404
    assert post(llm_standin, "/v1/chat/completions")[0] == 200


def test_every_request_is_recorded(llm_standin):
    llm_standin.script({"json": {}}, {"json": {}})
    post(llm_standin, "/v1/chat/completions", b'{"model":"m"}', headers={"authorization": "Bearer k", "content-type": "application/json"})
    post(llm_standin, "/base/responses", b"not json", tls=True)
    assert llm_standin.wait_for_outcome("complete", count=2)
    first, second = llm_standin.requests()
    assert first["path"] == "/v1/chat/completions" and first["json"] == {"model": "m"} and not first["tls"]
    assert ["authorization", "Bearer k"] in first["headers"]
    assert second["path"] == "/base/responses" and second["json"] is None and second["body"] == "not json"
    assert second["tls"]


def test_a_trickled_body_arrives_whole(llm_standin):
    llm_standin.script({"text": "abcdef", "steps": [{"send": 2}, {"trickle": 0.01}]})
    assert post(llm_standin, "/v1/chat/completions")[::2] == (200, b"abcdef")


@pytest.mark.parametrize("step", [{"stall": 30}, {"trickle": 30}], ids=["stall", "trickle"])
def test_a_client_leaving_while_the_body_waits_is_noticed(llm_standin, step):
    llm_standin.script({"text": "abc", "steps": [{"send": 1}, step]})
    with socket.create_connection(("127.0.0.1", llm_standin.ports["http"]), timeout=10) as s:
        s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n")
        assert s.recv(4096).startswith(b"HTTP/1.1 200 OK")
    assert llm_standin.wait_for_outcome("client_gone")


def test_a_reset_step_aborts_the_connection(llm_standin):
    llm_standin.script({"text": "abcdef", "steps": [{"send": 2}, {"wait": "go"}, {"reset": True}]})
    with socket.create_connection(("127.0.0.1", llm_standin.ports["http"]), timeout=10) as s:
        s.sendall(b"POST /v1/chat/completions HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n")
        received = b""
        while not received.endswith(b"ab"):
            received += s.recv(4096)
        llm_standin.release("go")
        with pytest.raises(ConnectionResetError):
            while s.recv(4096):
                pass
    assert llm_standin.wait_for_outcome("reset")


@pytest.mark.parametrize(
    "request_line, status",
    [("CONNECT 192.0.2.1:443 HTTP/1.1", b"403"), ("GET http://192.0.2.1/ HTTP/1.1", b"403")],
    ids=["tunnel", "forward"],
)
def test_the_proxy_reaches_loopback_only(llm_standin, request_line, status):
    with socket.create_connection(("127.0.0.1", llm_standin.ports["proxy"]), timeout=10) as s:
        s.sendall(request_line.encode() + b"\r\nhost: x\r\n\r\n")
        assert s.recv(4096).split()[1] == status
    assert [e["target"] for e in llm_standin.proxy_log()] == [request_line.split()[1]]


def test_the_process_form_prints_its_ports_and_obeys_commands(tmp_path):
    env = {**os.environ, "PYTHONPATH": str(pathlib.Path(__file__).resolve().parents[2] / "support")}
    with subprocess.Popen([sys.executable, "-m", "llm_standin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          text=True, env=env, cwd=tmp_path) as child:
        hello = json.loads(child.stdout.readline())
        assert {"http_port", "https_port", "proxy_port", "ca_file"} <= hello.keys()
        for command, answer in [
            ({"op": "script", "replies": [{"json": {"x": 1}}]}, {"ok": True}),
            ({"op": "script", "replies": [{"bogus": 1}]}, {"ok": False}),
            ({"op": "nonsense"}, {"ok": False}),
        ]:
            child.stdin.write(json.dumps(command) + "\n")
            child.stdin.flush()
            assert json.loads(child.stdout.readline()).items() >= answer.items()
        child.stdin.close()
        assert child.wait(timeout=30) == 0
