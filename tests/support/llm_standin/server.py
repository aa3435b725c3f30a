"""The stand-in LLM service: HTTP and HTTPS listeners on 127.0.0.1 that answer
POST {base}/chat/completions and {base}/responses from a queue of scripted replies, and
record every request they receive."""

from __future__ import annotations

import asyncio
import json
import socket
import ssl
import struct
from typing import Any

from . import http_wire
from .certs import TestPki
from .proxy import Proxy
from .replies import Reply, check_reply, render

_NO_SCRIPT = {"error": {"message": "llm stand-in: no scripted reply left", "type": "standin_error"}}
_NOT_FOUND = {"error": {"message": "llm stand-in: no such endpoint", "type": "standin_error"}}


def _endpoint(request: http_wire.Request) -> str | None:
    if request.method != "POST":
        return None
    if request.path.endswith("/chat/completions"):
        return "chat"
    if request.path.endswith("/responses"):
        return "responses"
    return None


def _record(request: http_wire.Request, tls: bool) -> dict[str, Any]:
    text = request.body.decode("utf-8", errors="replace")
    try:
        parsed = json.loads(text) if text else None
    except ValueError:
        parsed = None
    return {
        "method": request.method,
        "path": request.path,
        "target": request.target,
        "headers": [list(h) for h in request.headers],
        "body": text,
        "json": parsed,
        "tls": tls,
        "outcome": "pending",
    }


class _ClientGone(Exception):
    pass


class StandIn:
    """The service itself; every method runs on its event loop."""

    def __init__(self, pki: TestPki, *, with_proxy: bool = True) -> None:
        self.pki = pki
        self.records: list[dict[str, Any]] = []
        self.ports: dict[str, int] = {}
        self._script: list[dict] = []
        self._gates: dict[str, asyncio.Event] = {}
        self._changed = asyncio.Condition()
        self._servers: list[asyncio.Server] = []
        self._proxy = Proxy() if with_proxy else None

    @property
    def proxy_log(self) -> list[dict]:
        return self._proxy.log if self._proxy else []

    async def start(self) -> None:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(self.pki.cert_file, self.pki.key_file)
        for name, context in (("http", None), ("https", tls)):
            server = await asyncio.start_server(
                lambda r, w, secure=context is not None: self._serve(r, w, secure),
                "127.0.0.1", 0, ssl=context, backlog=1024,
            )
            self._servers.append(server)
            self.ports[name] = server.sockets[0].getsockname()[1]
        if self._proxy:
            self.ports["proxy"] = await self._proxy.start()

    async def close(self) -> None:
        for server in self._servers:
            server.close()
        if self._proxy:
            await self._proxy.close()

    # --- control ---

    def script(self, replies: list[dict]) -> None:
        for reply in replies:
            check_reply(reply)
        for reply in replies:
            self._script.extend([reply] * reply.get("times", 1))

    def release(self, name: str) -> None:
        self._gate(name).set()

    def reset(self) -> None:
        self._script.clear()
        self.records.clear()
        self._gates.clear()
        if self._proxy:
            self._proxy.log.clear()

    async def wait_until(self, test, timeout: float) -> bool:
        """Waits until test() holds for the records, at most timeout seconds."""
        async with self._changed:
            try:
                await asyncio.wait_for(self._changed.wait_for(lambda: test(self.records)), timeout)
                return True
            except asyncio.TimeoutError:
                return False

    # --- serving ---

    def _gate(self, name: str) -> asyncio.Event:
        return self._gates.setdefault(name, asyncio.Event())

    async def _note(self, record: dict, **changes) -> None:
        record.update(changes)
        async with self._changed:
            self._changed.notify_all()

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter, tls: bool) -> None:
        try:
            while (request := await http_wire.read_request(reader)) is not None:
                record = _record(request, tls)
                self.records.append(record)
                await self._note(record)
                keep_alive = await self._answer(request, record, reader, writer)
                if not (keep_alive and request.keep_alive):
                    break
        # A cancelled connection ends quietly too: asyncio would report it at shutdown otherwise.
        except (ConnectionError, OSError, ssl.SSLError, asyncio.IncompleteReadError, ValueError, asyncio.CancelledError):
            pass
        finally:
            writer.close()

    def _next_reply(self, request: http_wire.Request) -> Reply:
        endpoint = _endpoint(request)
        if endpoint is None:
            return render({"status": 404, "json": _NOT_FOUND}, "chat")
        if not self._script:
            return render({"status": 500, "json": _NO_SCRIPT}, endpoint)
        return render(self._script.pop(0), endpoint)

    async def _answer(self, request, record, reader, writer) -> bool:
        reply = self._next_reply(request)
        # The client sends nothing more until the reply is whole, so a read that ends
        # means it has gone away.
        gone = asyncio.ensure_future(reader.read(1))
        try:
            outcome = await self._deliver(reply, writer, gone)
        except (_ClientGone, ConnectionError, OSError):
            outcome = "client_gone"
        finally:
            gone.cancel()
            await asyncio.gather(gone, return_exceptions=True)  # the reader is free again
        await self._note(record, outcome=outcome)
        return outcome == "complete"

    async def _hold(self, awaitable, gone: asyncio.Future) -> None:
        task = asyncio.ensure_future(awaitable)
        done, _ = await asyncio.wait({task, gone}, return_when=asyncio.FIRST_COMPLETED)
        if task not in done:
            task.cancel()
            raise _ClientGone

    async def _deliver(self, reply: Reply, writer: asyncio.StreamWriter, gone: asyncio.Future) -> str:
        if reply.head_delay:
            await self._hold(asyncio.sleep(reply.head_delay), gone)
        framing = ("Transfer-Encoding", "chunked") if reply.chunked else ("Content-Length", str(len(reply.body)))
        writer.write(http_wire.head_bytes(reply.status, reply.headers + [framing]))
        await writer.drain()

        async def send(data: bytes) -> None:
            if data:
                writer.write(http_wire.chunk(data) if reply.chunked else data)
                await writer.drain()

        position = 0
        for kind, value in reply.steps:
            if kind == "send":
                await send(reply.body[position:position + value])
                position += value
            elif kind == "stall":
                await self._hold(asyncio.sleep(value), gone)
            elif kind == "wait":
                await self._hold(self._gate(value).wait(), gone)
            elif kind == "trickle":
                while position < len(reply.body):
                    await send(reply.body[position:position + 1])
                    position += 1
                    await self._hold(asyncio.sleep(value), gone)
            elif kind == "reset":
                sock = writer.get_extra_info("socket")
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.transport.abort()
                return "reset"
            elif kind == "close":
                writer.close()
                return "closed"
            elif kind == "repeat":
                while not gone.done():
                    await send(reply.body)
                raise _ClientGone
        await send(reply.body[position:])
        if reply.chunked:
            writer.write(http_wire.LAST_CHUNK)
            await writer.drain()
        return "complete"
