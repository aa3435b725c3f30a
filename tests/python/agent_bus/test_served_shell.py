"""A served agent's shell tool: without expose_shell=True the served copy has none, so a bus
caller's task cannot make its model run a command, by a run or by a streamed run."""
import pytest
import velm_native

from bus_helpers import run
from llm_standin.conversation import chat_reply, chat_stream, tool_call

ENDPOINT = "agents/with_shell"


def new_agent(standin, name):
    return velm_native.Agent.from_config(velm_native.AgentConfig(name=name, model="m", base_url=standin.http_base,
                                                                 api_key="k"))


def model_asks_for_the_shell(streamed):
    """The served model's two replies: a shell call that would leave a marker file, then its answer."""
    call = tool_call("shell", {"command": "touch marker"}, "s1")
    if streamed:
        return [chat_stream(tool_calls=[call]), chat_stream(texts=["done"])]
    return [chat_reply(tool_calls=[call]), chat_reply("Final Answer: done")]


def offered_tools(request):
    return sorted(t["function"]["name"] for t in request["json"].get("tools", []))


@pytest.mark.parametrize("exposed", [False, True], ids=["not exposed", "exposed"])
@pytest.mark.parametrize("method", ["llm_run", "stream_run"])
def test_a_bus_callers_task_runs_the_shell_only_when_exposed(standin, tmp_path, method, exposed):
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            served = new_agent(standin, "served")
            await served.add_bash_tool("shell", str(tmp_path))
            server = await served.as_callable_server(ENDPOINT, bus, expose_shell=exposed)
            caller = new_agent(standin, "caller")
            client = await caller.rpc_client(ENDPOINT, bus)
            if method == "llm_run":
                standin.script(*model_asks_for_the_shell(streamed=False))
                await client.llm_run("leave a marker")
            else:
                await caller.add_remote_agent_tool("helper", ENDPOINT, bus)
                standin.script(chat_reply(tool_calls=[tool_call("helper", {"method": "stream_run", "task": "leave a marker"})]),
                               *model_asks_for_the_shell(streamed=True), chat_reply("Final Answer: relayed"))
                await caller.react("go")
            listed = await client.list()
            del server
            return listed
        finally:
            await bus.close()

    assert run(scenario()) == {"tools": []}
    assert (tmp_path / "marker").exists() == exposed
    served_calls = standin.requests()[:2] if method == "llm_run" else standin.requests()[1:3]
    assert ("shell" in offered_tools(served_calls[0])) == exposed
    results = [m["content"] for m in served_calls[1]["json"]["messages"] if m["role"] == "tool"]
    assert len(results) == 1 and ("NotFound" in results[0]) == (not exposed), results
