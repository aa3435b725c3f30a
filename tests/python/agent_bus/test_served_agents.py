"""An agent served by one process and used by another over explicit loopback endpoints: tool
lists and calls, runs that keep their history on the served copy, streamed runs, and a local
agent whose run calls the served one as a tool by all four methods."""
import json

import velm_native

from bus_helpers import free_port, run, until
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from served_agents import served_agent

ENDPOINT = "agents/served"


def bus_config(port):
    return velm_native.BusConfig(listen=[], connect=[f"tcp/127.0.0.1:{port}"])


async def reachable(client):
    """Lists until the served agent answers: declarations travel with no signal of arrival."""
    answers = []

    async def attempt():
        try:
            answers.append(await client.list())
        except RuntimeError:
            pass

    await until(lambda: answers, attempt, tries=100, pause=0.1)
    return answers[0]


def local_agent(standin, name="local"):
    return velm_native.Agent.from_config(velm_native.AgentConfig(name=name, model="m", base_url=standin.http_base,
                                                                 api_key="k"))


def with_served_client(standin, body, timeout=60):
    """Serves an agent in another process, then runs body(client, bus, caller) with a client of
    it that has been answered once; returns what body returns."""
    port = free_port()

    async def scenario():
        bus = await velm_native.Bus.create(bus_config(port))
        try:
            caller = local_agent(standin)
            client = await caller.rpc_client(ENDPOINT, bus)
            await reachable(client)
            return await body(client, bus, caller)
        finally:
            await bus.close()

    with served_agent(listen=[f"tcp/127.0.0.1:{port}"], endpoint=ENDPOINT, base_url=standin.http_base):
        return run(scenario(), timeout=timeout)


def test_a_client_lists_calls_and_runs_on_the_served_copy(standin):
    async def body(client, bus, caller):
        assert client.endpoint() == ENDPOINT
        assert await client.list() == {"tools": []}  # Python tools are not listed
        assert await client.call("add", '{"a": 2, "b": 3}') == {"by": "served", "sum": 5}
        standin.script(chat_reply("Final Answer: first"), chat_reply("second"))
        assert await client.llm_run("one") == {"text": "first"}
        assert await client.llm_run("two") == {"text": "second"}
        return caller.get_messages()

    assert with_served_client(standin, body) == []
    second = standin.requests()[1]["json"]["messages"]
    assert [m["content"] for m in second if m["role"] == "user"] == ["one", "two"]


def test_client_failures_are_runtime_errors(standin):
    async def body(client, bus, caller):
        try:
            client.call("add", "{")
        except ValueError as error:
            assert str(error) == "EOF while parsing an object at line 1 column 1"
        else:
            raise AssertionError("bad JSON was sent")
        outcomes = []
        for name, args in [("add", '{"a": 1}'), ("missing", "{}"), ("", "null")]:
            try:
                outcomes.append(await client.call(name, args))
            except RuntimeError as error:
                outcomes.append(str(error))
        nobody = await caller.rpc_client("agents/nobody", bus, timeout=1.0)
        try:
            await nobody.llm_run("x")
        except RuntimeError as error:
            outcomes.append(str(error))
        return outcomes

    outcomes = with_served_client(standin, body)
    assert outcomes[0].startswith("Tool execution failed: Invalid input: ") and "b" in outcomes[0]
    assert outcomes[1:3] == ["Tool execution failed: Tool not found: missing", "Tool execution failed: Tool not found: "]
    assert outcomes[3] == ("Tool execution failed: Query error: No replies received \u2014 query may have timed out "
                           "or no callable is listening")


def test_a_local_run_calls_the_served_agent_by_all_four_methods(standin):
    async def body(client, bus, caller):
        await caller.add_remote_agent_tool("helper", ENDPOINT, bus)
        standin.script(
            chat_reply(tool_calls=[tool_call("helper", {"task": "sub task"}, "c1"),
                                   tool_call("helper", {"method": "stream_run", "task": "s"}, "c2"),
                                   tool_call("helper", {}, "c3"),
                                   tool_call("helper", {"tool_name": "add", "args": {"a": 4, "b": 5}}, "c4")]),
            chat_reply("remote answer"),
            chat_stream(texts=["stre", "amed"]),
            chat_reply("Final Answer: all done"))
        return await caller.react("go")

    assert with_served_client(standin, body) == "all done"
    final = standin.requests()[-1]["json"]["messages"]
    results = {m["tool_call_id"]: json.loads(m["content"]) for m in final if m["role"] == "tool"}
    assert results == {
        "c1": {"text": "remote answer"},
        "c2": {"chunks": ["stre", "amed"], "text": "streamed"},
        "c3": {"tools": []},
        "c4": {"by": "served", "sum": 9},
    }
    offered = [t["function"] for t in standin.requests()[0]["json"]["tools"] if t["function"]["name"] == "helper"]
    assert offered[0]["description"] == (f"Call remote agent via bus endpoint '{ENDPOINT}' using "
                                         "method=llm/run/stream/run/tool/list/tool/call")
