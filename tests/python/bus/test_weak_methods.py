"""weakref.WeakMethod on the methods of live objects: it gives back a method that calls the
object's own, and dies with the object."""
import asyncio
import gc
import inspect
import json
import pathlib
import sys
import weakref

import pytest
import velm_native

from bus_helpers import run

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

from mcp_launch import SERVERS  # noqa: E402


def agent():
    config = velm_native.AgentConfig(model="m", base_url="http://127.0.0.1:9/v1", api_key="sk-unused")
    return velm_native.Agent.from_config(config)


async def served_agent(bus):
    return await agent().as_callable_server("weak/agent", bus)


async def rpc_client(bus):
    return await agent().rpc_client("weak/agent", bus)


async def echoing_callable(bus, uri="weak/callable"):
    server = await velm_native.Callable.create(bus, uri)
    await server.start()
    return server


async def mcp_client(bus):
    client = await velm_native.McpClient.spawn(sys.executable, [str(SERVERS / "sdk_server.py"), "stdio"])
    await client.initialize()
    return client


async def plain(value):
    return value


def echoed(result):
    return "weakly" in json.dumps(result)


# (the object's maker, the method, its arguments, what the call gives or a test of it)
CASES = {
    "Bus": (lambda bus: velm_native.Bus.create(velm_native.BusConfig(listen=[])), "publish_text", ("weak/topic", "x"),
            None),
    "Publisher": (lambda bus: velm_native.Publisher.create(bus, "weak/topic"), "topic", (), "weak/topic"),
    "Subscriber": (lambda bus: velm_native.Subscriber.create(bus, "weak/topic"), "recv_with_timeout_ms", (0,), None),
    "Query": (lambda bus: velm_native.Query.create(bus, "weak/query"), "topic", (), "weak/query"),
    "Queryable": (lambda bus: velm_native.Queryable.create(bus, "weak/served"), "start", (), None),
    "Callable": (echoing_callable, "is_started", (), True),
    "Caller": (lambda bus: velm_native.Caller.create(bus, "weak/echo"), "call_text", ("echo",), "echo"),
    "Agent": (lambda bus: plain(agent()), "get_messages", (), []),
    "AgentCallableServer": (served_agent, "endpoint", (), "weak/agent"),
    "AgentRpcClient": (rpc_client, "endpoint", (), "weak/agent"),
    "McpClient": (mcp_client, "call_tool", ("echo", '{"text": "weakly"}'), echoed),
    "ConfigLoader": (lambda bus: plain(velm_native.ConfigLoader()), "add_inline", ({"a": 1},), None),
}


@pytest.mark.parametrize("name", CASES)
def test_a_weak_method_calls_its_object_and_dies_with_it(name):
    make, method, args, expected = CASES[name]

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            echo = await echoing_callable(bus, "weak/echo")  # answers the Caller
            obj = await make(bus)
            weak = weakref.WeakMethod(getattr(obj, method))
            assert weak().__self__ is obj
            result = weak()(*args)
            if inspect.isawaitable(result):
                result = await result
            assert expected(result) if callable(expected) else result == expected
            del obj, result
            await asyncio.sleep(0)  # the step that took the object's future ends
            gc.collect()
            assert weak() is None
        finally:
            await bus.close()

    run(scenario(), 60)
