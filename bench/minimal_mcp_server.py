#!/usr/bin/env python3
"""The smallest MCP server that both clients accept, so the benchmark shows the clients' cost.

Usage: minimal_mcp_server.py stdio | http PORT
One tool, "add"; every call answers at once. Over HTTP it speaks HTTP/1.1 with keep-alive and
replies with JSON bodies.
"""
import asyncio
import sys

try:
    import orjson

    def loads(data):
        return orjson.loads(data)

    def dumps(value) -> bytes:
        return orjson.dumps(value)
except ImportError:  # pragma: no cover
    import json

    def loads(data):
        return json.loads(data)

    def dumps(value) -> bytes:
        return json.dumps(value, separators=(",", ":")).encode()

TOOL = {"name": "add", "description": "Add two numbers.",
        "inputSchema": {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}}}}
CALL_RESULT = {"content": [{"type": "text", "text": "3"}], "isError": False}


def answer(message):
    """The reply to one message, or None for a notification."""
    if "id" not in message or "method" not in message:
        return None
    method = message["method"]
    if method == "tools/call":
        result = CALL_RESULT
    elif method == "initialize":
        version = (message.get("params") or {}).get("protocolVersion", "2025-03-26")
        result = {"protocolVersion": version, "capabilities": {"tools": {}},
                  "serverInfo": {"name": "minimal", "version": "1"}}
    elif method == "tools/list":
        result = {"tools": [TOOL]}
    elif method == "ping":
        result = {}
    else:
        return {"jsonrpc": "2.0", "id": message["id"], "error": {"code": -32601, "message": "Method not found"}}
    return {"jsonrpc": "2.0", "id": message["id"], "result": result}


def serve_stdio() -> None:
    out = sys.stdout.buffer
    for line in sys.stdin.buffer:
        if not line.strip():
            continue
        reply = answer(loads(line))
        if reply is not None:
            out.write(dumps(reply) + b"\n")
            out.flush()


async def handle(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method = lines[0].split(" ", 1)[0]
            length = 0
            for line in lines[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value)
            body = await reader.readexactly(length) if length else b""
            if method != "POST":
                status, payload, extra = ("405 Method Not Allowed" if method == "GET" else "200 OK"), b"", ""
            else:
                reply = answer(loads(body))
                if reply is None:
                    status, payload, extra = "202 Accepted", b"", ""
                else:
                    status, payload = "200 OK", dumps(reply)
                    extra = "Content-Type: application/json\r\nMcp-Session-Id: bench-session\r\n"
            writer.write(f"HTTP/1.1 {status}\r\n{extra}Content-Length: {len(payload)}\r\n\r\n".encode() + payload)
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()


async def serve_http(port: int) -> None:
    server = await asyncio.start_server(handle, "127.0.0.1", port, backlog=256)
    async with server:
        await server.serve_forever()


def main() -> None:
    if sys.argv[1] == "stdio":
        serve_stdio()
    else:
        asyncio.run(serve_http(int(sys.argv[2])))


if __name__ == "__main__":
    main()
