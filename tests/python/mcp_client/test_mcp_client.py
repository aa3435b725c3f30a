"""McpClient against servers built with the official MCP SDK, and against a scripted stub."""
import asyncio
import json
import os
import re
import sys
import time

import pytest
import velm_native
from velm_native import McpClient

from child_process import gone_within, start_python
from mcp_servers import SDK_SERVER, STUB

TOOL_NAMES = ["add", "echo", "fail", "chatty", "ask_client", "hang", "exit_now", "read_file", "write_file", "gather"]
HEALTH_KEYS = ["idle_duration", "initialized", "last_error", "last_ping", "restart_count", "state"]


async def sdk_stdio() -> McpClient:
    return await McpClient.spawn(sys.executable, [SDK_SERVER, "stdio"])


async def stub(turns, then="exit") -> McpClient:
    return await McpClient.spawn(sys.executable, [STUB, json.dumps(turns), then])


def text_of(result) -> str:
    return result["content"][0]["text"]


async def exercise(client: McpClient, server_requests: bool = True) -> None:
    capabilities = await client.initialize()
    assert list(capabilities) == ["prompts", "resources", "tools"]
    assert capabilities["tools"] == {"listChanged": False}

    tools = await client.list_tools()
    assert [t["name"] for t in tools] == TOOL_NAMES
    assert list(tools[0]) == ["description", "input_schema", "name"]
    assert tools[0]["input_schema"]["required"] == ["a", "b"]

    added = await client.call_tool("add", json.dumps({"a": 2, "b": 40}))
    assert added["structuredContent"] == {"result": 42}
    assert added["isError"] is False
    # Log notifications come before the result and are skipped.
    assert text_of(await client.call_tool("chatty", '{"text": "quiet"}')) == "QUIET"
    if server_requests:
        assert text_of(await client.call_tool("ask_client", "{}")) == "pinged; roots refused: Method not found"
    with pytest.raises(RuntimeError, match=r"^Protocol error: .*it broke"):
        await client.call_tool("fail", "{}")
    with pytest.raises(RuntimeError, match=r"^Protocol error: .*nope"):
        await client.call_tool("nope", "{}")

    resources = await client.list_resources()
    assert resources == [{"description": "A greeting", "mime_type": "text/plain", "name": "hello", "uri": "note://hello"}]
    assert await client.read_resource("note://hello") == {
        "contents": [{"mime_type": "text/plain", "text": "hello world", "uri": "note://hello"}]}
    prompts = await client.list_prompts()
    assert prompts == [{"arguments": [{"description": "", "name": "name", "required": True}],
                        "description": "Greets someone.", "name": "greet"}]

    health = client.health_status()
    assert list(health) == HEALTH_KEYS
    assert health["state"] == "connected" and health["initialized"] is True
    assert isinstance(health["idle_duration"], float)

    # A restart repeats the handshake over the same transport (and, over HTTP, the same session).
    assert list(await client.restart()) == ["prompts", "resources", "tools"]
    assert client.health_status()["restart_count"] == 1
    assert text_of(await client.call_tool("echo", '{"text": "after restart"}')) == "after restart"


def test_sdk_server_over_stdio():
    async def main():
        await exercise(await sdk_stdio())
    asyncio.run(main())


def test_sdk_server_over_streamable_http(http_server):
    mode, url = http_server

    async def main():
        # Requests of the server reach a client only on a call's own event stream.
        await exercise(McpClient.connect_http(url), server_requests=(mode == "http-sse"))
    asyncio.run(main())


def test_concurrent_calls_share_one_client(http_server):
    _, url = http_server

    async def main():
        for client in (await sdk_stdio(), McpClient.connect_http(url)):
            await client.initialize()
            results = await asyncio.gather(*(client.call_tool("add", json.dumps({"a": i, "b": 1})) for i in range(40)))
            assert [r["structuredContent"]["result"] for r in results] == [i + 1 for i in range(40)]
    asyncio.run(main())


def test_cancelled_calls_leave_the_client_usable(http_server):
    _, url = http_server

    async def main():
        for client in (await sdk_stdio(), McpClient.connect_http(url)):
            await cancel_some_calls(client)
    asyncio.run(main())


async def cancel_some_calls(client: McpClient) -> None:
    await client.initialize()
    for round_ in range(20):
        calls = [client.call_tool("echo", json.dumps({"text": f"{round_}-{i}"})) for i in range(10)]
        # Cancel at different points of the exchanges: before the write, while reading, after.
        await asyncio.sleep(0.001 * (round_ % 5))
        for call in calls[::2]:
            call.cancel()
        done = await asyncio.gather(*calls, return_exceptions=True)
        for i, outcome in enumerate(done):
            if not isinstance(outcome, asyncio.CancelledError):
                assert text_of(outcome) == f"{round_}-{i}"
    assert text_of(await client.call_tool("echo", '{"text": "still here"}')) == "still here"


def test_a_fresh_client_reports_its_health_and_refuses_a_second_handshake():
    async def main():
        client = await sdk_stdio()
        assert client.health_status() == {"idle_duration": None, "initialized": False, "last_error": None,
                                          "last_ping": None, "restart_count": 0, "state": "disconnected"}
        await client.initialize()
        with pytest.raises(RuntimeError, match="^Initialization failed: Already initialized$"):
            await client.initialize()
    asyncio.run(main())


def test_restart_of_a_live_server_repeats_the_handshake():
    async def main():
        client = await sdk_stdio()
        await client.initialize()
        capabilities = await client.restart()
        assert list(capabilities) == ["prompts", "resources", "tools"]
        health = client.health_status()
        assert (health["restart_count"], health["state"], health["last_error"]) == (1, "connected", None)
        assert text_of(await client.call_tool("echo", '{"text": "again"}')) == "again"
    asyncio.run(main())


def test_a_server_killed_mid_call_fails_at_once_and_restart_does_not_hang():
    async def main():
        client = await sdk_stdio()
        await client.initialize()
        with pytest.raises(RuntimeError, match="server closed its output"):
            await asyncio.wait_for(client.call_tool("exit_now", "{}"), 10)
        health = client.health_status()
        assert health["state"] == "failed"
        assert health["error"] == health["last_error"]
        with pytest.raises(RuntimeError, match="^Transport error: IO error: "):
            await asyncio.wait_for(client.restart(), 10)
        health = client.health_status()
        assert (health["state"], health["initialized"], health["restart_count"]) == ("failed", False, 1)
    asyncio.run(main())


# A reply line past the cap, and more lines that answer nobody than one call waits through.
UNREADABLE_OUTPUT = [
    ("line-too-large", "reply_of", {"text": "x", "size": 9 << 20},
     r"^Transport error: IO error: Line too large: \d+ bytes \(max 16MB\)$"),
    ("flood", "chatter", {"count": 10001},
     r"^Protocol error: Exceeded 10000 non-response lines waiting for request id=\d+ method=tools/call$"),
]


@pytest.mark.parametrize("tool, arguments, reason", [c[1:] for c in UNREADABLE_OUTPUT],
                         ids=[c[0] for c in UNREADABLE_OUTPUT])
def test_a_server_output_that_cannot_be_followed_fails_the_client_for_good(tmp_path, monkeypatch, tool, arguments,
                                                                           reason):
    pid_file = tmp_path / "server.pid"
    monkeypatch.setenv("SDK_SERVER_PID_FILE", str(pid_file))

    async def main():
        client = await McpClient.spawn(sys.executable, [SDK_SERVER, "stdio", "--stalling"])
        await client.initialize()
        with pytest.raises(RuntimeError) as first:
            await asyncio.wait_for(client.call_tool(tool, json.dumps(arguments)), 60)
        assert re.match(reason, str(first.value))
        health = client.health_status()
        assert (health["state"], health["last_error"]) == ("failed", str(first.value))
        # Every later call, a restart's handshake included, fails at once with the same reason.
        for later in (client.call_tool("echo", '{"text": "x"}'), client.list_tools(), client.restart()):
            started = time.monotonic()
            with pytest.raises(RuntimeError) as failed:
                await asyncio.wait_for(later, 30)
            assert str(failed.value) == str(first.value)
            assert time.monotonic() - started < 5
        health = client.health_status()
        assert (health["state"], health["last_error"], health["restart_count"]) == ("failed", str(first.value), 1)
        # Nothing can be heard from the server any more: it has been ended.
        assert gone_within(int(pid_file.read_text()), 10)
    asyncio.run(main())


def test_a_server_that_never_answers_is_abandoned_by_a_time_out():
    async def main():
        client = await sdk_stdio()
        await client.initialize()
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(client.call_tool("hang", "{}"), 0.5)
        assert text_of(await asyncio.wait_for(client.call_tool("echo", '{"text": "next"}'), 10)) == "next"
    asyncio.run(main())


def resident_bytes() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_calls_given_up_against_a_server_that_stopped_reading_hold_bounded_memory(tmp_path):
    # A given-up call's request still goes out whole, so it waits in the client until the
    # server reads again; past 32 MiB waiting a call fails at once, and so does every call once
    # the server has read nothing for a while.
    reading_again = tmp_path / "go"
    big = json.dumps({"text": "x" * (1 << 20)})
    not_reading = r"^Transport error: IO error: the server is not reading its input: \d+ bytes wait to be written$"
    outbox_full = r"^Transport error: IO error: outbox full: \d+ bytes wait to be written to the server \(max 32 MiB\)$"

    async def main():
        client = await McpClient.spawn(sys.executable, [SDK_SERVER, "stdio", "--stalling"])
        await client.initialize()
        stopped = client.call_tool("stop_reading", json.dumps({"path": str(reading_again)}))
        deadline = time.monotonic() + 60
        while client.health_status()["state"] != "failed":  # until the stall is known
            assert time.monotonic() < deadline
            try:
                await asyncio.wait_for(client.call_tool("echo", big), 0.02)
            except RuntimeError as e:
                assert re.match(f"{outbox_full}|{not_reading}", str(e))
            except asyncio.TimeoutError:
                pass
            await asyncio.sleep(0.05)
        assert re.match(not_reading, client.health_status()["last_error"] or "")

        before = resident_bytes()
        for _ in range(300):  # each refused without waiting; the bound only ends a hang
            with pytest.raises(RuntimeError, match=not_reading):
                await asyncio.wait_for(client.call_tool("echo", big), 30)
        grown = resident_bytes() - before
        assert grown < 150 << 20, f"{grown >> 20} MiB more after 300 calls of 1 MiB given up"
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=not_reading):
            await client.call_tool("echo", big)
        assert time.monotonic() - started < 5
        assert client.health_status()["state"] == "failed"
        with pytest.raises(RuntimeError, match=not_reading):
            await asyncio.wait_for(client.restart(), 10)

        reading_again.touch()
        assert text_of(await asyncio.wait_for(stopped, 60)) == "reading again"
        deadline = time.monotonic() + 60
        while True:  # the server takes the waiting requests, then the handshake
            try:
                await asyncio.wait_for(client.restart(), 30)
                break
            except RuntimeError as e:
                assert re.match(not_reading, str(e)) and time.monotonic() < deadline
                await asyncio.sleep(0.05)
        health = client.health_status()
        assert (health["state"], health["last_error"]) == ("connected", None)
        assert text_of(await asyncio.wait_for(client.call_tool("echo", '{"text": "back"}'), 30)) == "back"
    asyncio.run(main())


@pytest.mark.parametrize("calls, request_bytes", [(2, 100 << 10), (4, 40 << 10), (40, 1 << 20)],
                         ids=["two-100KiB", "four-40KiB", "forty-1MiB"])
def test_large_replies_of_given_up_calls_never_block_the_server(calls, request_bytes):
    # Nobody waits for these 8 MiB replies; the client reads and drops them all the same, so
    # the server goes on reading its input.
    async def main():
        client = await McpClient.spawn(sys.executable, [SDK_SERVER, "stdio", "--stalling"])
        await client.initialize()
        # The SDK puts the text in the reply twice: 8 MiB lines.
        arguments = json.dumps({"text": "x" * request_bytes, "size": 4 << 20})
        for _ in range(calls):
            try:
                await asyncio.wait_for(client.call_tool("reply_of", arguments), 0.001)
            except asyncio.TimeoutError:
                pass
            except RuntimeError as e:  # the requests given up may fill the outbox for a while
                assert "outbox full" in str(e)
        deadline = time.monotonic() + 60
        while True:
            try:
                echoed = await asyncio.wait_for(client.call_tool("echo", '{"text": "still here"}'), 60)
                break
            except RuntimeError as e:
                assert "outbox full" in str(e) and time.monotonic() < deadline
                await asyncio.sleep(0.05)
        assert text_of(echoed) == "still here"
        assert client.health_status()["state"] == "connected"
        await asyncio.wait_for(client.restart(), 60)
        assert client.health_status()["state"] == "connected"
    asyncio.run(main())


def test_a_restart_whose_handshake_goes_unanswered_fails_after_20_seconds():
    init = '{"jsonrpc":"2.0","id":{id},"result":{"protocolVersion":"2025-03-26","capabilities":{}}}'

    async def main():
        client = await stub([{"send": [init]}], then="hang")  # reads on, answers nothing more
        await client.initialize()
        started = time.monotonic()
        with pytest.raises(RuntimeError) as failed:
            await asyncio.wait_for(client.restart(), 60)
        assert 19 < time.monotonic() - started < 45
        assert str(failed.value) == "Transport error: IO error: timed out after 20000 ms waiting for request id=2 method=initialize"
        health = client.health_status()
        assert (health["state"], health["error"], health["last_error"], health["initialized"]) == (
            "failed", str(failed.value), str(failed.value), False)
    asyncio.run(main())


EXIT_WHILE_RESTARTING = """
    import asyncio, json, sys
    from velm_native import McpClient

    server, never = sys.argv[1], sys.argv[2]

    async def main():
        client = await McpClient.spawn(sys.executable, [server, "stdio", "--stalling"])
        await client.initialize()
        # The server's loop is held up: it neither reads nor answers the restart's handshake.
        asyncio.ensure_future(client.call_tool("stop_reading", json.dumps({"path": never})))
        await asyncio.sleep(0.2)
        global restarting
        restarting = asyncio.ensure_future(client.restart())
        await asyncio.sleep(0.2)

    loop = asyncio.new_event_loop()
    loop.run_until_complete(main())
    sys.exit(0)  # the restart still pending
"""


def test_a_program_that_exits_while_a_restart_is_pending_leaves_no_server_behind(tmp_path, monkeypatch):
    pid_file = tmp_path / "server.pid"
    monkeypatch.setenv("SDK_SERVER_PID_FILE", str(pid_file))
    for _ in range(2):
        pid_file.unlink(missing_ok=True)
        child = start_python(EXIT_WHILE_RESTARTING, cwd=tmp_path, args=(SDK_SERVER, str(tmp_path / "never")))
        _, err = child.communicate(timeout=60)
        assert child.returncode == 0, err
        pid = int(pid_file.read_text())
        assert gone_within(pid, 10), f"server {pid} outlived its program"


@pytest.mark.parametrize("arguments", ["[1, 2]", "7", "null", '{"k": "v"}'], ids=["array", "number", "null", "object"])
def test_call_tool_sends_any_json_value_unchanged(arguments):
    async def main():
        client = await stub([], then="echo")
        # The stub answers with the params it got.
        result = await client.call_tool("t", arguments)
        assert result == {"arguments": json.loads(arguments), "name": "t"}
    asyncio.run(main())


def test_argument_checks_come_at_the_call():
    with pytest.raises(ValueError, match="line 1 column"):
        McpClient.connect_http("http://127.0.0.1:9").call_tool("t", "{not json")  # no event loop needed

    async def main():
        client = McpClient.connect_http("http://127.0.0.1:9")
        with pytest.raises(TypeError):
            client.call_tool("t", {"a": 1})
        with pytest.raises(TypeError):
            await McpClient.spawn(sys.executable, "server.py")
        with pytest.raises(RuntimeError, match="^Transport error: Process error: "):
            await McpClient.spawn("velm-no-such-program", [])
        with pytest.raises(RuntimeError, match="^HTTP transport error: HTTP error: Request error: "):
            await McpClient.connect_http("").list_tools()
    asyncio.run(main())
    with pytest.raises(TypeError):
        McpClient()
    with pytest.raises(RuntimeError):
        McpClient.connect_http("http://127.0.0.1:9").list_tools()  # no running loop


def test_prompts_fail_soft_while_resources_fail_loud():
    not_found = '{"jsonrpc":"2.0","id":{id},"error":{"code":-32601,"message":"Method not found"}}'

    async def main():
        client = await stub([{"send": [not_found]}, {"send": [not_found]}])
        assert await client.list_prompts() == []
        with pytest.raises(RuntimeError, match="^Server error: -32601 Method not found$"):
            await client.list_resources()
    asyncio.run(main())


def prompt_page(names, cursor=None):
    result = {"prompts": [{"name": name} for name in names], **({"nextCursor": cursor} if cursor else {})}
    return '{"jsonrpc":"2.0","id":{id},"result":' + json.dumps(result) + "}"


# (id, the stub's turns and what it does after them, whether the client is marked failed). Each
# listing fails, or finds nothing, and answers an empty list; the health tells a failed client.
PROMPT_LISTINGS = [
    ("empty", [{"send": [prompt_page([])]}], "hang", False),
    ("error reply", [{"send": ['{"jsonrpc":"2.0","id":{id},"error":{"code":-32603,"message":"down"}}']}], "hang", False),
    ("repeated cursor", [{"send": [prompt_page(["a"], "c")]}, {"send": [prompt_page(["b"], "c")]}], "hang", False),
    ("closed output", [], "exit", True),
    ("unreadable output", [{"send": [{"bytes": (16 << 20) + 2}]}], "hang", True),
]


@pytest.mark.parametrize("turns, then, failed", [c[1:] for c in PROMPT_LISTINGS], ids=[c[0] for c in PROMPT_LISTINGS])
def test_list_prompts_answers_an_empty_list_on_any_failure(turns, then, failed):
    async def main():
        client = await stub(turns, then)
        assert await asyncio.wait_for(client.list_prompts(), 30) == []
        assert (client.health_status()["state"] == "failed") == failed
        if failed:  # once the client is marked failed as well
            assert await asyncio.wait_for(client.list_prompts(), 30) == []
            with pytest.raises(RuntimeError):
                await asyncio.wait_for(client.list_tools(), 30)
    asyncio.run(main())


def test_resource_and_prompt_dicts_leave_out_what_the_server_left_out():
    async def main():
        client = await stub([
            {"send": ['{"jsonrpc":"2.0","id":{id},"result":{"resources":[{"uri":"a://1","name":"n"}]}}']},
            {"send": ['{"jsonrpc":"2.0","id":{id},"result":{"contents":[{"uri":"a://1","blob":"AA=="}]}}']},
            {"send": ['{"jsonrpc":"2.0","id":{id},"result":{"prompts":[{"name":"p","arguments":[{"name":"x"}]},{"name":"q"}]}}']},
        ])
        assert await client.list_resources() == [{"description": "", "name": "n", "uri": "a://1"}]
        assert await client.read_resource("a://1") == {"contents": [{"mime_type": None, "text": None, "uri": "a://1"}]}
        assert await client.list_prompts() == [{"arguments": [{"description": "", "name": "x"}], "description": "", "name": "p"},
                                               {"description": "", "name": "q"}]
    asyncio.run(main())


def test_class_surface():
    assert McpClient.__doc__.startswith("A Python-accessible MCP client.")
    assert McpClient.spawn.__text_signature__ == "(command, args)"
    assert McpClient.restart.__doc__.splitlines()[0] == "Restart the MCP client connection."
    assert "McpClient" in velm_native.__all__
    with pytest.raises(TypeError):
        type("Sub", (McpClient,), {})


def test_http_error_status_and_session_continuity(http_server):
    _, url = http_server

    async def main():
        with pytest.raises(RuntimeError, match=r"^HTTP transport error: HTTP error: Request error: http status: 404$"):
            await McpClient.connect_http(url.rstrip("/") + "-missing").list_tools()
        # The server keeps a session per client: requests after the handshake carry its id.
        client = McpClient.connect_http(url + "///")
        await client.initialize()
        assert text_of(await client.call_tool("echo", '{"text": "same session"}')) == "same session"
    asyncio.run(main())
