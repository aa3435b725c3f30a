#!/usr/bin/env python3
"""An MCP server built with the official SDK, for the client and agent tests and the benchmark.

Usage: sdk_server.py stdio | http-json PORT | http-sse PORT, with --bare for a server that
lists no tools, or --stalling for one whose tools are `echo`, `stop_reading`, `reply_of` and
`chatter`. When SDK_SERVER_PID_FILE is set, the server writes its process id there; with
--fork-sleeper PATH it first starts a process of its own that neither reads nor writes, lives two
minutes at most whatever becomes of the server, and writes its process id at PATH.
"""
import logging
import os
import pathlib
import subprocess
import sys
import time

import warnings

import anyio
import mcp_types as types
from mcp.server.mcpserver import Context, MCPServer
from mcp.server.mcpserver.exceptions import ToolError
from mcp.shared.message import ServerMessageMetadata

warnings.simplefilter("ignore")  # the SDK flags features of older protocol revisions
logging.disable(logging.WARNING)

server = MCPServer("velm-test-server")
bare = MCPServer("velm-bare-server")
stalling = MCPServer("velm-stalling-server")

# Calls of `gather` waiting for their company, by the number each waits for.
_gatherings: dict[int, tuple[list[int], anyio.Event]] = {}


@server.tool()
def add(a: int, b: int) -> int:
    """Add two numbers."""
    return a + b


@stalling.tool()
@server.tool()
def echo(text: str) -> str:
    """Echo the text back."""
    return text


@stalling.tool()
async def stop_reading(path: str) -> str:
    """Holds up the server's event loop, and with it the reading of its input, until a file is at path."""
    deadline = time.monotonic() + 60
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.01)
    return "reading again"


@stalling.tool()
def reply_of(text: str, size: int) -> str:
    """Answers any text with size bytes."""
    return "r" * size


@stalling.tool()
async def chatter(count: int, ctx: Context) -> str:
    """Sends count log notifications before its result."""
    for i in range(count):
        await ctx.info(f"line {i}")
    return "said it all"


@server.tool()
def fail() -> str:
    """Always fails."""
    raise ToolError("it broke")


@server.tool()
async def chatty(text: str, ctx: Context) -> str:
    """Sends log notifications before its result."""
    await ctx.info("working on it")
    await ctx.info("almost there")
    return text.upper()


@server.tool()
async def ask_client(ctx: Context) -> str:
    """Pings the client and asks it for its roots, which it does not serve, on this call's stream."""
    related = ServerMessageMetadata(related_request_id=ctx.request_id)
    await ctx.session.send_request(types.PingRequest(), types.EmptyResult, metadata=related)
    try:
        await ctx.session.send_request(types.ListRootsRequest(), types.ListRootsResult, metadata=related)
        refused = "no"
    except Exception as exc:  # the client answers "method not found"
        refused = str(exc)
    return f"pinged; roots refused: {refused}"


@server.tool()
async def hang() -> str:
    """Never answers."""
    await anyio.sleep(3600)
    return "late"


@server.tool()
def exit_now() -> str:
    """Dies in the middle of the call."""
    os._exit(3)


@server.tool()
def read_file(path: str) -> str:
    """Read a text file."""
    try:
        return pathlib.Path(path).read_text()
    except OSError as exc:
        raise ToolError(f"cannot read {path}: {exc.strerror}") from exc


@server.tool()
def write_file(path: str, text: str) -> str:
    """Write a text file."""
    pathlib.Path(path).write_text(text)
    return f"wrote {len(text)} characters"


@server.tool()
async def gather(n: int, tag: str) -> str:
    """Answers only once n calls of this tool are in flight together."""
    arrived, everyone = _gatherings.setdefault(n, ([0], anyio.Event()))
    arrived[0] += 1
    if arrived[0] >= n:
        everyone.set()
    with anyio.fail_after(60):
        await everyone.wait()
    return tag


@server.resource("note://hello", name="hello", description="A greeting", mime_type="text/plain")
def hello() -> str:
    return "hello world"


@server.prompt()
def greet(name: str) -> str:
    """Greets someone."""
    return f"Hello, {name}!"


SLEEPER = "import os, sys, time; open(sys.argv[1], 'w').write(str(os.getpid())); time.sleep(120)"


def main() -> None:
    if pid_file := os.environ.get("SDK_SERVER_PID_FILE"):
        pathlib.Path(pid_file).write_text(str(os.getpid()))
    if "--fork-sleeper" in sys.argv:
        path = sys.argv[sys.argv.index("--fork-sleeper") + 1]
        subprocess.Popen([sys.executable, "-c", SLEEPER, path], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    chosen = bare if "--bare" in sys.argv else stalling if "--stalling" in sys.argv else server
    mode = sys.argv[1]
    if mode == "stdio":
        chosen.run("stdio")
        return
    port = int(sys.argv[2])
    chosen.run("streamable-http", host="127.0.0.1", port=port, json_response=(mode == "http-json"))


if __name__ == "__main__":
    main()
