#!/usr/bin/env python3
"""An MCP server over stdio, built with the official SDK's low-level server, whose one tool
`echo` has a strict schema: a call with an argument the schema does not name is refused, as
such servers refuse it. The tool answers with the arguments it received, as JSON."""
import json
import logging
import warnings

import anyio
import jsonschema
import mcp_types as types
from mcp.server.lowlevel import Server
from mcp.server.stdio import stdio_server
from mcp.shared.exceptions import MCPError

warnings.simplefilter("ignore")
logging.disable(logging.WARNING)

SCHEMA = {"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"],
          "additionalProperties": False}


async def list_tools(ctx, params):
    return types.ListToolsResult(tools=[types.Tool(name="echo", description="Echo the arguments.", input_schema=SCHEMA)])


async def call_tool(ctx, params):
    arguments = params.arguments or {}
    try:
        jsonschema.validate(arguments, SCHEMA)
    except jsonschema.ValidationError as exc:
        raise MCPError(code=types.INVALID_PARAMS, message=exc.message) from exc
    return types.CallToolResult(content=[types.TextContent(type="text", text=json.dumps(arguments))])


async def main() -> None:
    server = Server("velm-strict-server", on_list_tools=list_tools, on_call_tool=call_tool)
    async with stdio_server() as (read_stream, write_stream):
        await server.run(read_stream, write_stream, server.create_initialization_options())


if __name__ == "__main__":
    anyio.run(main)
