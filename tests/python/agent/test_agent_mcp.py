"""MCP servers on an agent: SDK servers over stdio and streamable HTTP whose tools the agent's
runs call (the model is the stand-in, scripted), the listings, names shared with other tools,
failures, and runs that call MCP tools all at once."""
import asyncio
import http.server
import json
import os
import random
import subprocess
import sys
import threading
import time

import pytest

from conftest import sent_messages
from llm_standin.conversation import chat_reply, tool_call
from mcp_launch import SERVERS, free_port, wait_listening
from velm_native import PythonTool

SDK_SERVER = str(SERVERS / "sdk_server.py")
STUB = str(SERVERS / "scripted_stub.py")
SERVER_TOOLS = sorted(["add", "echo", "fail", "chatty", "ask_client", "hang", "exit_now", "read_file", "write_file",
                       "gather"])


@pytest.fixture
def add_server(tmp_path):
    """Adds the SDK server to an agent, as a child process or over HTTP (started here)."""
    started = []

    async def add(agent, transport, name_space="fs", *extra):
        if transport == "stdio":
            return await agent.add_mcp_server(name_space, sys.executable, [SDK_SERVER, "stdio", *extra])
        port = free_port()
        process = subprocess.Popen([sys.executable, SDK_SERVER, transport, str(port), *extra],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started.append(process)
        wait_listening(port, process)
        return await agent.add_mcp_server_http(name_space, f"http://127.0.0.1:{port}/mcp///")

    yield add
    for process in started:
        process.kill()
        process.wait()


def tool_results(standin):
    return {m["tool_call_id"]: m["content"] for m in sent_messages(standin) if m["role"] == "tool"}


def wait_gone(pid, limit=10.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        time.sleep(0.02)
    return False


@pytest.mark.parametrize("transport", ["stdio", "http-json", "http-sse"])
def test_a_run_calls_the_servers_tool(standin, make_agent, add_server, tmp_path, transport):
    note = tmp_path / "note.txt"
    note.write_text("hello from disk")

    async def scenario():
        agent = make_agent()
        assert await add_server(agent, transport) is None
        standin.script(chat_reply(tool_calls=[tool_call("fs_read_file", {"path": str(note)}, "c1")]),
                       chat_reply(tool_calls=[tool_call("fs_read_file", {"path": str(tmp_path / "none")}, "c2")]),
                       chat_reply("Final Answer: it says hello"))
        assert await agent.react("What does the note say?") == "it says hello"
        return agent, await agent.list_mcp_tools(), await agent.list_mcp_resources("fs")

    agent, tools, resources = asyncio.run(scenario())
    read, missing = tool_results(standin)["c1"], tool_results(standin)["c2"]
    assert json.loads(read)["content"] == [{"text": "hello from disk", "type": "text"}]
    assert missing.startswith("Error: ") and "Tool execution failed: Protocol error: " in missing
    assert "cannot read" in missing
    offered = {t["function"]["name"]: t["function"] for t in standin.requests()[0]["json"]["tools"]}
    assert offered["fs_read_file"]["description"] == "Read a text file."
    schema = offered["fs_read_file"]["parameters"]
    assert schema["properties"]["path"]["type"] == "string" and schema["required"] == ["path"]
    expected = [f"fs_{name}" for name in SERVER_TOOLS]
    assert sorted(entry["name"] for entry in tools) == expected
    assert {entry["name"]: entry["description"] for entry in tools}["fs_write_file"] == "Write a text file."
    assert all(list(entry) == ["description", "name"] for entry in tools)
    assert sorted(resources, key=lambda e: e["name"]) == sorted(tools, key=lambda e: e["name"])
    assert sorted(agent.list_mcp_prompts()) == expected


def test_tool_names_are_unique_across_python_shell_and_mcp_tools(standin, make_agent, add_server):
    async def scenario():
        agent = make_agent()
        await agent.add_bash_tool("fs_read_file", None)
        await agent.add_bash_tool("fs_shell", None)
        await agent.add_tool(PythonTool("fs_write_file", "mine", "", "{}", lambda a: "1"))
        await agent.add_tool(PythonTool("fs_python", "mine", "", "{}", lambda a: "1"))
        assert await add_server(agent, "stdio") is None
        with pytest.raises(RuntimeError, match="duplicate tool: fs_hang$"):
            await agent.add_tool(PythonTool("fs_hang", "d", "", "{}", lambda a: "1"))
        with pytest.raises(RuntimeError, match="duplicate tool: fs_gather$"):
            await agent.add_bash_tool("fs_gather", None)
        await add_server(agent, "stdio", "")
        return agent, await agent.list_mcp_tools(), await agent.list_mcp_resources("fs")

    agent, tools, resources = asyncio.run(scenario())
    by_name = {entry["name"]: entry["description"] for entry in tools}
    # The shell tool keeps its name and now counts as an MCP tool; the Python tool is Python's own.
    from_fs = sorted(f"fs_{name}" for name in SERVER_TOOLS if name != "write_file")
    assert sorted(by_name) == sorted(["_" + name for name in SERVER_TOOLS] + from_fs)
    assert by_name["fs_read_file"] != "Read a text file." and by_name["_read_file"] == "Read a text file."
    assert sorted(e["name"] for e in resources) == sorted(from_fs + ["fs_shell"])
    assert sorted(agent.list_mcp_prompts()) == sorted(by_name)
    assert "fs_python" not in agent.list_tools() and "fs_shell" in agent.list_tools()


def test_failures_leave_the_agent_as_it_was(standin, make_agent):
    async def scenario():
        agent = make_agent()
        with pytest.raises(RuntimeError, match="^Transport error: Process error: velm-no-such-program: No such file"):
            await agent.add_mcp_server("x", "velm-no-such-program", [])
        with pytest.raises(RuntimeError, match="^HTTP transport error: .*connection refused"):
            await agent.add_mcp_server_http("x", f"http://127.0.0.1:{free_port()}/mcp")
        with pytest.raises(RuntimeError, match="^Initialization failed: "):
            await agent.add_mcp_server("x", sys.executable, ["-c", "import sys; sys.stdin.readline(); "
                                       "print('{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32600,\"message\":\"no\"}}')"])
        return agent, await agent.list_mcp_tools(), await agent.list_mcp_resources("x")

    agent, tools, resources = asyncio.run(scenario())
    assert (tools, resources, agent.list_mcp_prompts(), agent.list_tools()) == ([], [], [], [])
    with pytest.raises(TypeError, match="args"):
        agent.add_mcp_server("x", sys.executable, "one string")
    with pytest.raises(TypeError, match="namespace"):
        agent.add_mcp_server_http(None, "http://127.0.0.1:1")
    with pytest.raises(TypeError, match="namespace"):
        agent.list_mcp_resources(1)


def test_a_server_whose_tools_were_not_added_is_stopped(standin, make_agent, tmp_path, monkeypatch):
    def started_pid(name):
        return int((tmp_path / name).read_text())

    async def add(agent, name, *extra):
        monkeypatch.setenv("SDK_SERVER_PID_FILE", str(tmp_path / name))
        await agent.add_mcp_server("fs", sys.executable, [SDK_SERVER, "stdio", *extra])

    async def scenario():
        agent = make_agent()
        await add(agent, "bare", "--bare")
        await add(agent, "first")
        await add(agent, "second")  # every name taken
        assert wait_gone(started_pid("bare")) and wait_gone(started_pid("second"))
        assert not wait_gone(started_pid("first"), limit=0.2)
        standin.script(chat_reply(tool_calls=[tool_call("fs_write_file", {"path": str(tmp_path / "out"), "text": "x"})]),
                       chat_reply("done"))
        assert await agent.react("write") == "done"
        return agent

    asyncio.run(scenario())
    assert (tmp_path / "out").read_text() == "x"


def test_a_call_is_bounded_and_a_dead_server_fails_it_at_once(standin, make_agent, add_server):
    # Long enough for the SDK server's own start-up on a loaded machine, which the same time-out bounds.
    timeout_secs = 8

    async def scenario():
        agent = make_agent(timeout_secs=timeout_secs)
        await add_server(agent, "stdio")
        standin.script(chat_reply(tool_calls=[tool_call("fs_hang", {}, "c1")]),
                       chat_reply(tool_calls=[tool_call("fs_exit_now", {}, "c2")]),
                       chat_reply(tool_calls=[tool_call("fs_read_file", {"path": "x"}, "c3")]),
                       chat_reply("Final Answer: gave up"))
        started = time.monotonic()
        assert await asyncio.wait_for(agent.react("try"), 30) == "gave up"
        return time.monotonic() - started

    elapsed = asyncio.run(scenario())
    results = tool_results(standin)
    assert f"timed out after {timeout_secs * 1000} ms waiting for request id=" in results["c1"]
    assert "Transport error: IO error: server closed its output" in results["c2"]
    assert "Transport error: " in results["c3"]
    # Only the hanging call waited out its time-out.
    assert elapsed < 2 * timeout_secs


@pytest.fixture
def silent_http_url():
    """An HTTP endpoint that takes every request and answers none while the test runs."""
    release = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            release.wait(30)

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    try:
        yield f"http://127.0.0.1:{httpd.server_address[1]}/mcp"
    finally:
        release.set()
        httpd.shutdown()
        httpd.server_close()


INIT_REPLY = ('{"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},'
              '"serverInfo":{"name":"stub","version":"1"}}}')


@pytest.mark.parametrize("server", ["http, silent", "stdio, silent", "stdio, silent on tools/list"])
def test_adding_a_server_is_bounded_by_the_agents_time_out(standin, make_agent, silent_http_url, server):
    async def add(agent):
        if server == "http, silent":
            return await agent.add_mcp_server_http("x", silent_http_url)
        turns = [] if server == "stdio, silent" else [{"send": [INIT_REPLY]}, {}]
        return await agent.add_mcp_server("x", sys.executable, [STUB, json.dumps(turns), "hang"])

    async def scenario():
        agent = make_agent(timeout_secs=2)
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=r"^Initialization failed: the handshake and the tool listing took "
                                               r"longer than 2 s$"):
            await asyncio.wait_for(add(agent), 15)
        return time.monotonic() - started, await agent.list_mcp_tools()

    elapsed, tools = asyncio.run(scenario())
    assert 1.5 < elapsed < 6 and tools == []


@pytest.mark.parametrize("transport", ["stdio", "http-sse"])
def test_more_concurrent_runs_calling_mcp_tools_than_workers(standin, make_agent, add_server, transport):
    # No call is answered before all are in flight: a run that held a runtime worker while it
    # waited would leave none to carry the others.
    runs = max(2, os.cpu_count() or 1) + 1
    call = chat_reply(tool_calls=[tool_call("fs_gather", {"n": runs, "tag": "all here"})])
    standin.script({**call, "times": runs}, {**chat_reply("Final Answer: ok"), "times": runs})

    async def scenario():
        agent = make_agent()
        await add_server(agent, transport)
        return await asyncio.wait_for(asyncio.gather(*(agent.react("go") for _ in range(runs))), 60)

    assert asyncio.run(scenario()) == ["ok"] * runs
    contents = [m["content"] for r in standin.requests() for m in r["json"]["messages"] if m["role"] == "tool"]
    assert len(contents) == runs and all("all here" in c for c in contents)


def test_a_run_or_a_cancel_meets_all_of_a_servers_tools_or_none(standin, make_agent):
    # Each round a run starts, and the add is cancelled, at a random point of the server's
    # start, handshake and listing (the SDK server takes most of a second to start).
    rounds = 12
    standin.script({**chat_reply("ok"), "times": rounds})

    async def scenario():
        agent = make_agent()
        rng = random.Random(14)
        for round_ in range(rounds):
            name_space = f"s{round_}"
            every = {f"{name_space}_{name}" for name in SERVER_TOOLS}
            adding = asyncio.ensure_future(agent.add_mcp_server(name_space, sys.executable, [SDK_SERVER, "stdio"]))
            await asyncio.sleep(rng.uniform(0, 1.2))
            assert await agent.react("go") == "ok"
            offered = {t["function"]["name"] for t in standin.requests()[-1]["json"].get("tools", [])}
            assert offered & every in (set(), every)
            adding.cancel()
            try:
                await adding
            except asyncio.CancelledError:
                pass
            assert {n for n in agent.list_mcp_prompts() if n.startswith(name_space + "_")} in (set(), every)

    asyncio.run(scenario())


def test_a_server_with_a_strict_schema_gets_only_the_models_arguments(standin, make_agent):
    """The engine's call id stays in this process: a strict server would refuse it."""
    async def scenario():
        agent = make_agent()
        assert await agent.add_mcp_server("strict", sys.executable, [str(SERVERS / "strict_server.py")]) is None
        standin.script(chat_reply(tool_calls=[tool_call("strict_echo", {"text": "hi"}, "c1")]),
                       chat_reply("Final Answer: done"))
        assert await agent.react("echo it") == "done"

    asyncio.run(scenario())
    assert json.loads(tool_results(standin)["c1"])["content"] == [{"text": '{"text": "hi"}', "type": "text"}]
