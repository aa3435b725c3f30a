"""Calls whose object is dropped before they are awaited: the table of cases, and the program that
runs one of them in rounds (so that a segfault ends that program, not the tests).

A round makes `width` fresh objects, then starts one call on each, letting go of the object at
once, collects garbage and awaits every call. Every outcome must be a result or a clear error.

    python dropped_owners.py CASE SETTINGS   prints the outcomes, as JSON {outcome: count}

SETTINGS is JSON: base_url (the LLM stand-in, scripted by the test), mcp_server (a stdio MCP
server script) and folder (a temporary folder).
"""
from __future__ import annotations

import asyncio
import collections
import dataclasses
import gc
import itertools
import json
import os
import pathlib
import re
import sys
from typing import Any, Awaitable, Callable

HERE = pathlib.Path(__file__).resolve().parent
SERIAL = itertools.count()  # endpoints of their own
UNSERVED = ("RuntimeError: Tool execution failed: Query error: No replies received \u2014 query may have timed out "
            "or no callable is listening")
ADD_SCHEMA = json.dumps({"type": "object", "properties": {"a": {"type": "integer"}}})
NATIVE_CLASSES = ("Agent", "AgentCallableServer", "AgentRpcClient", "Callable", "Caller", "Publisher", "Query",
                  "Queryable", "Subscriber")


@dataclasses.dataclass
class Case:
    make: Callable[["World"], Awaitable[Any]]  # a fresh object
    call: Callable[[Any, "World"], Awaitable]  # starts the call on it
    outcomes: set[str]  # every outcome the call may have
    rounds: int = 10
    width: int = 20
    llm: str | None = None  # what the stand-in answers: "reply" or "stream"


class World:
    """What the calls of a case use but do not drop: a bus, echo servers, a served agent."""

    def __init__(self, settings: dict):
        import velm_native

        self.native = velm_native
        self.settings = settings
        self.bus = None
        self.kept = []

    async def open(self) -> "World":
        native = self.native
        self.bus = await native.Bus.create(native.BusConfig(listen=[]))
        for cls, topic in ((native.Queryable, "owners/echo"), (native.Callable, "owners/called")):
            self.kept.append(await cls.create(self.bus, topic))
            await self.kept[-1].start()
        self.kept.append(await self.served_agent("owners/served"))
        return self

    async def close(self) -> None:
        self.kept.clear()
        await self.bus.close()

    def config(self):
        config = self.native.AgentConfig(name="owned", model="m", base_url=self.settings["base_url"], api_key="k")
        config.rate_limit_capacity = 100_000
        return config

    def agent(self):
        return self.native.Agent.from_config(self.config())

    async def served_agent(self, endpoint: str):
        return await self.agent().as_callable_server(endpoint, self.bus)

    async def client(self, endpoint: str):
        return await self.agent().rpc_client(endpoint, self.bus, timeout=20.0)

    def mcp_server(self) -> tuple[str, list[str]]:
        return sys.executable, [self.settings["mcp_server"], "stdio"]

    def folder(self, name: str) -> str:
        path = os.path.join(self.settings["folder"], name)
        os.makedirs(path, exist_ok=True)
        return path

    async def new_bus(self):
        return await self.native.Bus.create(self.native.BusConfig(listen=[]))


async def outcome_of(pending: Awaitable) -> str:
    try:
        result = await asyncio.wait_for(pending, 60)
        if hasattr(result, "__anext__"):
            result = [item async for item in result]
        elif type(result).__name__ in NATIVE_CLASSES:
            result = type(result).__name__
        return json.dumps(result, sort_keys=True)
    except Exception as error:  # noqa: BLE001 - the kind and text are the outcome
        return re.sub(r"after \d+ ms", "after N ms", f"{type(error).__name__}: {error}")


# --- makers ---------------------------------------------------------------------------------------

def client_of(endpoint: str):
    return lambda world: world.client(endpoint)


def made(cls: str, topic: str):
    return lambda world: getattr(world.native, cls).create(world.bus, topic)


async def fresh_serving(cls: str, world):
    return await getattr(world.native, cls).create(world.bus, f"owners/{cls.lower()}/{next(SERIAL)}")


async def mcp_spawned(world):
    return await world.native.McpClient.spawn(*world.mcp_server())


async def mcp_client(world):
    client = await mcp_spawned(world)
    await client.initialize()
    return client


async def agent(world):
    return world.agent()


async def served_with_client(world):
    """A served agent and a client of it; the call drops the server."""
    endpoint = f"owners/dropped/{next(SERIAL)}"
    return [await world.served_agent(endpoint), await world.client(endpoint)]


async def bus(world):
    return await world.new_bus()


# --- calls ----------------------------------------------------------------------------------------

def method(name: str, *args):
    return lambda made, world: getattr(made, name)(*args)


def names_of(name: str):
    """The call, its listing given by names."""
    def call(made, world):
        pending = getattr(made, name)()

        async def names():
            return [entry["name"] for entry in await pending]
        return names()
    return call


def recv_then_publish(subscriber, world):
    """recv, awaited once a text is published after the garbage collection."""
    pending = subscriber.recv()

    async def delivered():
        await world.bus.publish_text("owners/mail", "mail")
        return await pending
    return delivered()


def on_dropped_server(name: str, *args):
    def call(pair, world):
        pending = getattr(pair[1], name)(*args)
        pair.clear()  # the server goes while the call runs
        return pending
    return call


def create_on(cls: str, *args):
    return lambda bus, world: getattr(world.native, cls).create(bus, *args)


def agent_create(bus, world):
    return world.native.Agent.create(world.config(), bus)


def python_tool(made, world):
    return made.add_tool(world.native.PythonTool("add", "Adds", "", ADD_SCHEMA, lambda args: "1"))


NONE = {"null"}
REFUSED = ("RuntimeError: HTTP transport error: HTTP error: Request error: connection refused or unreachable: Failed "
           "to connect to 127.0.0.1 port 9 after N ms: Couldn't connect to server")
ANSWER = {'{"text": "answer"}'}
SERVED_TOOLS = '{"tools": []}'
CAPABILITIES = ('{"prompts": {"listChanged": false}, "resources": {"listChanged": false, "subscribe": false}, '
                '"tools": {"listChanged": false}}')
TOOL_NAMES = json.dumps(["add", "echo", "fail", "chatty", "ask_client", "hang", "exit_now", "read_file", "write_file",
                         "gather"])
HELLO = '{"contents": [{"mime_type": "text/plain", "text": "hello world", "uri": "note://hello"}]}'
SUM = '{"content": [{"text": "3", "type": "text"}], "isError": false, "structuredContent": {"result": 3}}'
MCP_FEW = dict(rounds=2, width=3)  # each object is a server process
BUSES = dict(rounds=4, width=5)  # each object is a Zenoh session

CASES = {
    "AgentRpcClient.list": Case(client_of("owners/nobody"), method("list"), {UNSERVED}),
    "AgentRpcClient.call": Case(client_of("owners/nobody"), method("call", "add", '{"a": 1}'), {UNSERVED}),
    "AgentRpcClient.llm_run": Case(client_of("owners/served"), method("llm_run", "task"), ANSWER, llm="reply"),
    "Query.query_text": Case(made("Query", "owners/echo"), method("query_text", "ping"), {'"ping"'}),
    "Query.query_text_timeout_ms": Case(made("Query", "owners/echo"), method("query_text_timeout_ms", "ping", 20_000),
                                        {'"ping"'}),
    "Query.stream_text": Case(made("Query", "owners/echo"), method("stream_text", "ping"), {'["ping"]'}),
    "Caller.call_text": Case(made("Caller", "owners/called"), method("call_text", "ping"), {'"ping"'}),
    "Publisher.publish_text": Case(made("Publisher", "owners/news"), method("publish_text", "news"), NONE),
    "Publisher.publish_json": Case(made("Publisher", "owners/news"), method("publish_json", {"a": 1}), NONE),
    "Subscriber.recv": Case(made("Subscriber", "owners/mail"), recv_then_publish, {'"mail"'}, width=1),
    "Subscriber.recv_with_timeout_ms": Case(made("Subscriber", "owners/quiet"), method("recv_with_timeout_ms", 20), NONE),
    "Subscriber.recv_json_with_timeout_ms": Case(made("Subscriber", "owners/quiet"),
                                                 method("recv_json_with_timeout_ms", 20), NONE),
    "Subscriber.stop": Case(made("Subscriber", "owners/quiet"), method("stop"), NONE),
    "Queryable.start": Case(lambda w: fresh_serving("Queryable", w), method("start"), NONE),
    "Queryable.run": Case(lambda w: fresh_serving("Queryable", w), method("run", str.upper), NONE),
    "Queryable.run_json": Case(lambda w: fresh_serving("Queryable", w), method("run_json", lambda value: value), NONE),
    "Queryable.run_stream": Case(lambda w: fresh_serving("Queryable", w),
                                 method("run_stream", lambda text, sender: None), NONE),
    "Callable.start": Case(lambda w: fresh_serving("Callable", w), method("start"), NONE),
    "Callable.is_started": Case(lambda w: fresh_serving("Callable", w), method("is_started"), {"false"}),
    "Callable.run": Case(lambda w: fresh_serving("Callable", w), method("run", str.upper), NONE),
    "Callable.run_json": Case(lambda w: fresh_serving("Callable", w), method("run_json", lambda value: value), NONE),
    "McpClient.initialize": Case(mcp_spawned, method("initialize"), {CAPABILITIES}, **MCP_FEW),
    "McpClient.list_tools": Case(mcp_client, names_of("list_tools"), {TOOL_NAMES}, **MCP_FEW),
    "McpClient.call_tool": Case(mcp_client, method("call_tool", "add", '{"a": 1, "b": 2}'), {SUM}, **MCP_FEW),
    "McpClient.list_resources": Case(mcp_client, names_of("list_resources"), {'["hello"]'}, **MCP_FEW),
    "McpClient.read_resource": Case(mcp_client, method("read_resource", "note://hello"), {HELLO}, **MCP_FEW),
    "McpClient.list_prompts": Case(mcp_client, names_of("list_prompts"), {'["greet"]'}, **MCP_FEW),
    "McpClient.restart": Case(mcp_client, method("restart"), {CAPABILITIES}, **MCP_FEW),
    "Agent.react": Case(agent, method("react", "task"), {'"answer"'}, llm="reply"),
    "Agent.run_simple": Case(agent, method("run_simple", "task"), {'"answer"'}, llm="reply"),
    "Agent.stream": Case(agent, method("stream", "task"), {'["answer"]'}, llm="stream"),
    "Agent.add_tool": Case(agent, python_tool, {'"add"'}),
    "Agent.add_bash_tool": Case(agent, method("add_bash_tool", "shell", None), NONE),
    "Agent.register_skills_from_dir": Case(agent, lambda a, w: a.register_skills_from_dir(w.folder("skills")), NONE),
    "Agent.add_mcp_server": Case(agent, lambda a, w: a.add_mcp_server("m", *w.mcp_server()), NONE, **MCP_FEW),
    "Agent.add_mcp_server_http": Case(agent, method("add_mcp_server_http", "m", "http://127.0.0.1:9/mcp"), {REFUSED}),
    "Agent.list_mcp_tools": Case(agent, method("list_mcp_tools"), {"[]"}),
    "Agent.list_mcp_resources": Case(agent, method("list_mcp_resources", "m"), {"[]"}),
    "Agent.add_remote_agent_tool": Case(agent, lambda a, w: a.add_remote_agent_tool("r", "owners/served", w.bus), NONE),
    "Agent.add_python_tool": Case(agent, lambda a, w: a.add_python_tool("add", "owners/served", w.bus), NONE),
    "Agent.rpc_client": Case(agent, lambda a, w: a.rpc_client("owners/served", w.bus), {'"AgentRpcClient"'}),
    "Agent.as_callable_server": Case(agent, lambda a, w: a.as_callable_server(f"owners/again/{next(SERIAL)}", w.bus),
                                     {'"AgentCallableServer"'}),
    "AgentCallableServer.list": Case(served_with_client, on_dropped_server("list"), {SERVED_TOOLS, UNSERVED}),
    "AgentCallableServer.llm_run": Case(served_with_client, on_dropped_server("llm_run", "task"), ANSWER | {UNSERVED},
                                        llm="reply"),
    "Bus.publish_text": Case(bus, method("publish_text", "owners/news", "news"), NONE, **BUSES),
    "Bus.publish_json": Case(bus, method("publish_json", "owners/news", {"a": 1}), NONE, **BUSES),
    "Bus.close": Case(bus, method("close"), NONE, **BUSES),
    "Bus.Publisher.create": Case(bus, create_on("Publisher", "owners/news"), {'"Publisher"'}, **BUSES),
    "Bus.Subscriber.create": Case(bus, create_on("Subscriber", "owners/news"), {'"Subscriber"'}, **BUSES),
    "Bus.Query.create": Case(bus, create_on("Query", "owners/echo"), {'"Query"'}, **BUSES),
    "Bus.Caller.create": Case(bus, create_on("Caller", "owners/called"), {'"Caller"'}, **BUSES),
    "Bus.Queryable.create": Case(bus, create_on("Queryable", "owners/q"), {'"Queryable"'}, **BUSES),
    "Bus.Callable.create": Case(bus, create_on("Callable", "owners/c"), {'"Callable"'}, **BUSES),
    "Bus.Agent.create": Case(bus, agent_create, {'"Agent"'}, **BUSES),
}


async def run_case(name: str, settings: dict) -> dict:
    case = CASES[name]
    world = await World(settings).open()
    outcomes = collections.Counter()
    try:
        for _ in range(case.rounds):
            objects = [await case.make(world) for _ in range(case.width)]
            pending = []
            while objects:
                pending.append(case.call(objects.pop(), world))
            gc.collect()
            for call in pending:
                outcomes[await outcome_of(call)] += 1
    finally:
        await world.close()
    return dict(outcomes)


if __name__ == "__main__":
    print(json.dumps(asyncio.run(run_case(sys.argv[1], json.loads(sys.argv[2])))), flush=True)
