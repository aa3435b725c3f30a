"""The streamable-HTTP transport's byte-level cases against a scripted HTTP server."""
import asyncio
import http.server
import json
import queue
import threading
import time

import pytest
from velm_native import McpClient


class ScriptedServer:
    """Answers each POST with the next scripted reply (status, headers, body, hold_open, endless)
    and records the request headers and bodies. An endless reply repeats its chunk after the body
    until the client stops reading (or ENDLESS_CAP bytes have gone out); `sent` counts them."""

    ENDLESS_CAP = 100 << 20

    def __init__(self):
        self.replies = queue.Queue()
        self.requests = []
        self.release = threading.Event()
        self.sent = 0
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                server.requests.append((dict(self.headers), json.loads(body)))
                status, headers, payload, hold_open, endless = server.replies.get(timeout=10)
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                if endless:
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(payload)
                    try:
                        while server.sent < server.ENDLESS_CAP:
                            self.wfile.write(endless)
                            server.sent += len(endless)
                    except OSError:
                        pass  # the client stopped reading
                    return
                if hold_open:
                    self.send_header("Connection", "close")
                    self.end_headers()
                    self.wfile.write(payload)
                    self.wfile.flush()
                    server.release.wait(10)  # the stream stays open after the answer
                    return
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/mcp"

    def reply(self, body, status=200, content_type="application/json", headers=None, hold_open=False, endless=None):
        all_headers = {"Content-Type": content_type} if content_type else {}
        all_headers.update(headers or {})
        payload = body if isinstance(body, bytes) else body.encode()
        self.replies.put((status, all_headers, payload, hold_open, endless))

    def close(self):
        self.release.set()
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def scripted():
    server = ScriptedServer()
    try:
        yield server
    finally:
        server.close()


def response(request_id, result) -> str:
    return json.dumps({"jsonrpc": "2.0", "id": request_id, "result": result})


def run(start):
    """Starts the awaitable inside a running loop (the client's methods need one) within a bound."""
    async def main():
        return await asyncio.wait_for(start(), 20)
    return asyncio.run(main())


@pytest.mark.parametrize("body, status, content_type, message", [
    ("hello", 200, "application/json", r"^Protocol error: HTTP response parse error: "),
    ("", 202, "application/json", r"^Protocol error: HTTP response parse error: EOF while parsing"),
    ("event: message\n\n", 200, "text/event-stream", r"^HTTP transport error: HTTP error: No data in SSE stream$"),
    ('{"error": "busy"}', 500, "application/json", r"^HTTP transport error: HTTP error: Request error: http status: 500$"),
    ("", 404, None, r"^HTTP transport error: HTTP error: Request error: http status: 404$"),
], ids=["not json", "empty 202", "stream without data", "500", "404"])
def test_failures_carry_the_transport_texts(scripted, body, status, content_type, message):
    scripted.reply(body, status=status, content_type=content_type)
    with pytest.raises(RuntimeError, match=message):
        run(lambda: McpClient.connect_http(scripted.url).list_tools())


def test_event_streams_skip_notifications_and_join_data_lines(scripted):
    notification = json.dumps({"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "hi"}})
    scripted.reply(f"event: message\r\ndata: {notification}\r\n\r\n"
                   f"data: {response(99, {'stale': True})}\r\n\r\n"
                   f'data: {{"jsonrpc": "2.0",\r\ndata: "id": 1, "result": {{"tools": []}}}}\r\n\r\n',
                   content_type="text/event-stream; charset=utf-8")
    assert run(lambda: McpClient.connect_http(scripted.url).list_tools()) == []


@pytest.mark.parametrize("start, chunk", [
    ("data: ", b"x" * 65536),
    ("", b"data: " + b"x" * 1000 + b"\n"),
], ids=["a line that never ends", "data lines without a blank line"])
def test_an_event_is_bounded_like_a_json_body(scripted, start, chunk):
    scripted.reply(start, content_type="text/event-stream", endless=chunk * (65536 // len(chunk)))
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=r"^HTTP transport error: HTTP error: Read error: reply too large: "
                                           r"an event passed 10485760 bytes$"):
        run(lambda: McpClient.connect_http(scripted.url).list_tools())
    assert time.monotonic() - started < 10
    # The client read little more than the bound before it let go.
    assert scripted.sent < 32 << 20


def test_a_stream_left_open_after_the_answer_does_not_hold_the_call(scripted):
    scripted.reply(f"data: {response(1, {'content': [], 'isError': False})}\n\n",
                   content_type="text/event-stream", hold_open=True)
    started = time.monotonic()
    assert run(lambda: McpClient.connect_http(scripted.url).call_tool("t", "{}")) == {"content": [], "isError": False}
    assert time.monotonic() - started < 5


def test_the_session_id_is_kept_replaced_and_sent_back(scripted):
    client = McpClient.connect_http(scripted.url + "//")
    scripted.reply(response(1, {"tools": []}), headers={"Mcp-Session-Id": "first"})
    scripted.reply(response(2, {"tools": []}))
    scripted.reply(response(3, {"tools": []}), headers={"Mcp-Session-Id": "second"})
    scripted.reply(response(4, {"tools": []}))

    async def main():
        for _ in range(4):
            await client.list_tools()
    run(main)
    sent = [headers.get("mcp-session-id") for headers, _ in scripted.requests]
    assert sent == [None, "first", "first", "second"]
    headers, body = scripted.requests[0]
    assert headers["Content-Type"] == "application/json"
    assert headers["Accept"] == "application/json, text/event-stream"
    assert body == {"id": 1, "jsonrpc": "2.0", "method": "tools/list"}


def test_the_handshake_notification_has_no_params(scripted):
    scripted.reply(response(1, {"capabilities": {}}))
    scripted.reply("", status=202, content_type=None)
    assert run(lambda: McpClient.connect_http(scripted.url).initialize()) == {"prompts": None, "resources": None, "tools": None}
    assert scripted.requests[0][1]["params"]["capabilities"] == {}
    assert scripted.requests[1][1] == {"jsonrpc": "2.0", "method": "notifications/initialized"}
