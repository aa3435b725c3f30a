"""The bus methods of Agent and the AgentCallableServer class, on one bus in one process."""
import gc

import pytest
import velm_native

from bus_helpers import run

NO_REPLIES = ("Tool execution failed: Query error: No replies received \u2014 query may have timed out or no "
              "callable is listening")


def new_agent(name="a"):
    return velm_native.Agent.from_config(velm_native.AgentConfig(name=name, model="m", base_url="http://127.0.0.1:9",
                                                                 api_key="k"))


def endpoints_of(listing):
    """The endpoint each listed remote tool calls, by tool name."""
    prefix, suffix = "Call remote agent via bus endpoint '", "' using method=llm/run/stream/run/tool/list/tool/call"
    out = {}
    for tool in listing["tools"]:
        assert tool["description"].startswith(prefix) and tool["description"].endswith(suffix)
        out[tool["name"]] = tool["description"][len(prefix):-len(suffix)]
    return out


def test_served_tools_endpoints_copies_and_dropping(isolated_env):
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            agent = new_agent()
            for name, server_endpoint in [("t1", "zenoh/svc"), ("t2", "svc"), ("t3", "zenoh/"), ("t4", "zenoh/zenoh/x"),
                                          ("t5", "ZENOH/x"), ("t6", "zen")]:
                assert await agent.add_python_tool(name, server_endpoint, bus) is None
            await agent.add_remote_agent_tool("remote", "agents/elsewhere", bus)
            with pytest.raises(RuntimeError) as taken:
                await agent.add_remote_agent_tool("t1", "agents/other", bus)
            assert str(taken.value) == "Execution failed: Tool execution failed: duplicate tool: t1"

            server = await agent.as_callable_server("agents/a", bus)
            assert (server.endpoint(), server.is_started()) == ("agents/a", True)
            await agent.add_remote_agent_tool("late", "agents/late", bus)
            client = await agent.rpc_client("agents/a", bus, timeout=2.0)
            served = endpoints_of(await client.list())
            del server
            gc.collect()
            with pytest.raises(RuntimeError) as gone:
                await client.list()
            return served, str(gone.value)
        finally:
            await bus.close()

    served, gone = run(scenario())
    assert served == {"t1": "svc/t1", "t2": "svc/t2", "t3": "/t3", "t4": "zenoh/x/t4", "t5": "ZENOH/x/t5",
                      "t6": "zen/t6", "remote": "agents/elsewhere"}
    assert gone == NO_REPLIES


def test_a_tool_name_is_taken_once_whatever_kind_holds_it(isolated_env):
    """Python, shell, remote agent and remote tools share one set of names."""
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            agent = new_agent()
            adders = {
                "python": lambda name: agent.add_tool(velm_native.PythonTool(name, "d", "", "{}", lambda a: "1")),
                "shell": lambda name: agent.add_bash_tool(name, None),
                "remote_agent": lambda name: agent.add_remote_agent_tool(name, "agents/elsewhere", bus),
                "remote_tool": lambda name: agent.add_python_tool(name, "svc", bus),
            }
            for holder, add in adders.items():
                await add(holder)
            refusals = {}
            for holder in adders:
                for kind, add in adders.items():
                    with pytest.raises(RuntimeError) as taken:
                        await add(holder)
                    refusals[(holder, kind)] = str(taken.value)
            return sorted(agent.list_tools()), refusals
        finally:
            await bus.close()

    listed, refusals = run(scenario())
    assert listed == ["remote_agent", "remote_tool", "shell"]  # Python knows its own tools
    assert refusals == {(holder, kind): f"Execution failed: Tool execution failed: duplicate tool: {holder}"
                        for holder, kind in refusals}


def test_refusals(isolated_env):
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            agent = new_agent()
            with pytest.raises(RuntimeError) as bad_key:
                await agent.as_callable_server("bad//key", bus)
            assert str(bad_key.value).startswith("Bus error: ")
            for call in (lambda: agent.rpc_client(5, bus), lambda: agent.rpc_client("e", "not a bus"),
                         lambda: agent.add_python_tool("t", None, bus), lambda: agent.as_callable_server("e", bus, expose_shell=1)):
                with pytest.raises(TypeError):
                    call()
            with pytest.raises(ValueError):
                agent.rpc_client("e", bus, timeout=-1)
            # Any endpoint is taken; a bad one shows at the first request.
            client = await agent.rpc_client("nobody/home", bus, timeout=0.5)
            with pytest.raises(RuntimeError) as nobody:
                await client.llm_run("x")
            assert str(nobody.value) == NO_REPLIES
        finally:
            await bus.close()

    run(scenario())
    with pytest.raises(TypeError):
        velm_native.AgentCallableServer()
    with pytest.raises(TypeError):
        velm_native.AgentRpcClient()
