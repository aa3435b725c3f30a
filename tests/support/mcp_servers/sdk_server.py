#!/usr/bin/env python3
"""An MCP server built with the official SDK, for the client tests and the benchmark.

Usage: sdk_server.py stdio | http-json PORT | http-sse PORT
"""
import logging
import os
import sys

import warnings

import anyio
import mcp_types as types
from mcp.server.mcpserver import Context, MCPServer
from mcp.server.mcpserver.exceptions import ToolError
from mcp.shared.message import ServerMessageMetadata

warnings.simplefilter("ignore")  # the SDK flags features of older protocol revisions
logging.disable(logging.WARNING)

server = MCPServer("velm-test-server")


@server.tool()
def add(a: int, b: int) -> int:
    """Add two numbers."""
    return a + b


@server.tool()
def echo(text: str) -> str:
    """Echo the text back."""
    return text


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


@server.resource("note://hello", name="hello", description="A greeting", mime_type="text/plain")
def hello() -> str:
    return "hello world"


@server.prompt()
def greet(name: str) -> str:
    """Greets someone."""
    return f"Hello, {name}!"


def main() -> None:
    mode = sys.argv[1]
    if mode == "stdio":
        server.run("stdio")
        return
    port = int(sys.argv[2])
    server.run("streamable-http", host="127.0.0.1", port=port, json_response=(mode == "http-json"))


if __name__ == "__main__":
    main()
