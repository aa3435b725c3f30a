"""Work that a call started and nobody awaited ends once the loop that would have taken its
result has closed: asyncio.run returning, such a run in a thread that then ends, or a loop
collected without being closed. Each case is a program of its own that goes on after its loop
has closed, as a real program would; calls awaited on another loop go on untouched."""
import asyncio
import json
import os
import subprocess
import sys
import textwrap
import threading
import time
from dataclasses import dataclass
from typing import Callable

import pytest
import velm_native

from bus_helpers import encode, free_port
from child_process import gone_within
from llm_standin.conversation import chat_reply, chat_stream, tool_call
from llm_standin.pytest_plugin import llm_standin  # noqa: F401
from llm_standin.replies import render
from mcp_launch import SERVERS

SDK_SERVER = str(SERVERS / "sdk_server.py")
# Far beyond the bounds below: work left to run to a time-out of its own shows.
GET_TIMEOUT_MS = 120_000
ENDED_WITHIN = 10.0
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")

# argv: the case, how its loop ends, the settings as JSON. The program starts the case's call on
# a loop, lets that loop end without awaiting the call, writes "closed", runs the case's
# after-part and stays until the test writes "finish".
PROGRAM = textwrap.dedent(
    """
    import asyncio, gc, json, os, sys, threading, time, weakref
    import velm_native
    import zenoh

    case, ending, settings = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    folder = settings["folder"]
    os.environ["SDK_SERVER_PID_FILE"] = os.path.join(folder, "server.pid")
    kept = []  # what the program still holds after its loop has closed
    peers = []  # closed at the end: their callback threads would hold the program

    def at(name):
        return os.path.join(folder, name)

    def mark(name):
        open(at(name), "w").close()

    def wait_until(condition, limit=settings["ended_within"]):
        give_up = time.monotonic() + limit
        while not condition():
            if time.monotonic() > give_up:
                return False
            gc.collect()
            time.sleep(0.01)
        return True

    async def until(condition):
        give_up = time.monotonic() + 30
        while not condition():
            assert time.monotonic() < give_up, "never came"
            await asyncio.sleep(0.005)

    def new_agent():
        config = velm_native.AgentConfig(model="gpt-4o", base_url=settings["base_url"], api_key="sk-test")
        return velm_native.Agent.from_config(config)

    def zenoh_peer():
        config = zenoh.Config()
        config.insert_json5("mode", '"peer"')
        config.insert_json5("scouting/multicast/enabled", "false")
        config.insert_json5("listen/endpoints", json.dumps([settings["endpoint"]]))
        peer = zenoh.open(config)
        peers.append(peer)
        return peer

    async def query_on(topic):
        bus = await velm_native.Bus.create(velm_native.BusConfig(connect=[settings["endpoint"]]))
        kept.append(bus)  # a bus let go ends its gets
        return await velm_native.Query.create(bus, topic)

    async def mcp_call_tool():
        client = await velm_native.McpClient.spawn(sys.executable, [settings["sdk_server"], "stdio"])
        await client.initialize()
        client.call_tool("hang", "{}")  # the call's future and the client are dropped

    async def agent_tool_never_answers():
        agent = new_agent()
        await agent.add_mcp_server("fs", sys.executable, [settings["sdk_server"], "stdio"])
        agent.react("use the tool")
        await until(lambda: os.path.exists(at("go")))  # the model has asked for the tool

    async def agent_reply_held():
        new_agent().react("hello")
        await until(lambda: os.path.exists(at("go")))  # the request has reached the service

    async def agent_stream_mid_way():
        items = await new_agent().stream("hello")
        kept.append(items)
        assert await items.__anext__() == "first"

    async def query_never_answered():
        queries = []
        kept.append(zenoh_peer().declare_queryable("silent", queries.append))  # holds them unanswered
        query = await query_on("silent")
        # Declarations travel with no signal: a get sent before the queryable is known ends at once.
        while True:
            future = query.query_text_timeout_ms("question", settings["get_timeout_ms"])
            await until(lambda: queries or future.done())
            if not future.done():
                break
            future.exception()
        kept.append(weakref.ref(future))

    def future_let_go():
        return wait_until(lambda: kept[-1]() is None)

    async def query_stream_mid_way():
        peer = zenoh_peer()
        notices = []
        kept.append(peer.declare_subscriber("@velm/stream/cancel", notices.append))
        replying = []

        def reply_once(query):
            query.reply(query.key_expr, bytes.fromhex(settings["first_reply"]))
            replying.append(query)  # the stream stays open

        kept.append(peer.declare_queryable("streaming", reply_once))
        query = await query_on("streaming")
        for _ in range(200):
            items = await query.stream_text("question")
            try:
                first = await items.__anext__()
                break
            except RuntimeError:  # the queryable was not known yet
                await asyncio.sleep(0.05)
        assert first == "first"
        kept.append(items)
        kept.append(notices)
        kept.append(len(notices))

    def stream_cancel_sent():
        return wait_until(lambda: len(kept[-2]) > kept[-1])

    CASES = {
        "mcp call_tool": (mcp_call_tool, None),
        "agent tool never answers": (agent_tool_never_answers, None),
        "agent reply held": (agent_reply_held, None),
        "agent stream mid-way": (agent_stream_mid_way, None),
        "query never answered": (query_never_answered, future_let_go),
        "query stream mid-way": (query_stream_mid_way, stream_cancel_sent),
    }
    start, after = CASES[case]

    if ending == "asyncio.run returns":
        asyncio.run(start())
    elif ending == "thread ends":
        runner = threading.Thread(target=asyncio.run, args=(start(),))
        runner.start()
        runner.join()
    else:
        loop = asyncio.new_event_loop()
        loop.run_until_complete(start())
        loop_left = weakref.ref(loop)
        del loop

        async def bridge_call():
            await new_agent().list_mcp_tools()

        def collected():
            # A reference that a native thread let go waits for the bridge's next call.
            asyncio.run(bridge_call())
            return loop_left() is None

        assert wait_until(collected), "the loop was never collected"
    mark("closed")
    if after:
        mark("ended" if after() else "went on")
    wait_until(lambda: os.path.exists(at("finish")), 60)
    for peer in peers:
        peer.close()
    """
)


def first_event_bytes(reply: dict) -> int:
    return render(reply, "chat").body.index(b"\n\n") + 2


def stream_held_after_first():
    reply = chat_stream(texts=["first", "second"])
    return {**reply, "steps": [{"send": first_event_bytes(reply)}, {"wait": "never"}]}


def server_gone(standin, folder) -> bool:
    return gone_within(int((folder / "server.pid").read_text()), ENDED_WITHIN)


def request_ended(standin, folder) -> bool:
    return standin.wait_for_outcome("client_gone", 1, ENDED_WITHIN)


def run_ended_after_one_request(standin, folder) -> bool:
    return server_gone(standin, folder) and len(standin.requests()) == 1


def child_saw_it_end(standin, folder) -> bool:
    give_up = time.monotonic() + 60
    while not (folder / "ended").exists() and not (folder / "went on").exists() and time.monotonic() < give_up:
        time.sleep(0.01)
    return (folder / "ended").exists()


@dataclass(frozen=True)
class Case:
    name: str
    replies: tuple  # scripted on the stand-in
    go_when: Callable | None  # the stand-in's state once the call is under way, when the program waits for it
    ended: Callable  # whether the call's work ended after the loop closed
    # Whether the program leaves a future pending: it refers to its loop, which is then never
    # collected, so only the loop's closing can end that call's work.
    future_left: bool = True


CASES = [
    # The server's process group goes with its dropped client once the call lets the client go.
    Case("mcp call_tool", (), None, server_gone),
    # The model asks for a tool that never answers; the run then must neither ask the model again
    # nor keep the agent's server.
    Case("agent tool never answers",
         (chat_reply(tool_calls=[tool_call("fs_hang", {})]), {**chat_reply("Final Answer: on"), "times": 20}),
         lambda standin: standin.wait_for_outcome("complete", 1), run_ended_after_one_request),
    Case("agent reply held", ({**chat_reply("Final Answer: late"), "steps": [{"wait": "never"}]},),
         lambda standin: standin.wait_for_requests(1), request_ended),
    # The iterator is still held: only the loop's closing can end its run.
    Case("agent stream mid-way", (stream_held_after_first(),), None, request_ended, future_left=False),
    # The get waits for its time-out, far off; the future it would settle is let go at once.
    Case("query never answered", (), None, child_saw_it_end),
    # The iterator is still held; its server is told the stream is dropped.
    Case("query stream mid-way", (), None, child_saw_it_end, future_left=False),
]

COLLECTED = "loop collected unclosed"
RUNS = [(case, ending) for case in CASES for ending in ("asyncio.run returns", "thread ends", COLLECTED)
        if ending != COLLECTED or not case.future_left]


def wait_for(path, child, limit=60.0) -> None:
    give_up = time.monotonic() + limit
    while not path.exists():
        assert child.poll() is None, f"the program ended: {(path.parent / 'stderr').read_text()[-2000:]}"
        assert time.monotonic() < give_up, f"{path.name} never came"
        time.sleep(0.01)


@pytest.mark.parametrize("case, ending", RUNS, ids=[f"{case.name}-{ending}" for case, ending in RUNS])
def test_work_left_in_flight_ends_when_its_loop_closes(case, ending, llm_standin, tmp_path):
    if case.replies:
        llm_standin.script(*case.replies)
    settings = {"folder": str(tmp_path), "base_url": llm_standin.http_base, "sdk_server": SDK_SERVER,
                "endpoint": f"tcp/127.0.0.1:{free_port()}", "get_timeout_ms": GET_TIMEOUT_MS,
                "first_reply": encode("first").hex(), "ended_within": ENDED_WITHIN}
    env = {name: value for name, value in os.environ.items() if name not in PROXY_VARIABLES}
    env.update(HOME=str(tmp_path), PYTHONPATH=os.path.dirname(velm_native.__file__))
    (tmp_path / "program.py").write_text(PROGRAM)
    # stderr into a file: a server left running would hold a pipe open.
    with open(tmp_path / "stderr", "w+") as stderr:
        child = subprocess.Popen([sys.executable, "program.py", case.name, ending, json.dumps(settings)], env=env,
                                 cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=stderr, text=True)
        try:
            if case.go_when:
                assert case.go_when(llm_standin), "the call never got under way"
                (tmp_path / "go").touch()
            wait_for(tmp_path / "closed", child)
            ended = case.ended(llm_standin, tmp_path)
            (tmp_path / "finish").touch()
            assert child.wait(timeout=60) == 0, (tmp_path / "stderr").read_text()[-2000:]
            assert ended, f"the work of '{case.name}' went on after its loop closed ({ending})"
        finally:
            child.kill()
            child.wait()
            if (tmp_path / "server.pid").exists():
                try:
                    os.kill(int((tmp_path / "server.pid").read_text()), 9)
                except ProcessLookupError:
                    pass


def test_a_loop_closing_ends_only_the_calls_left_on_it(llm_standin, monkeypatch):
    """A run awaited on one loop is untouched by another loop's closing, which ends the run left on
    it."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    llm_standin.script({**chat_reply("Final Answer: kept"), "steps": [{"wait": "go"}]},
                       {**chat_reply("Final Answer: lost"), "steps": [{"wait": "never"}]})
    config = velm_native.AgentConfig(model="gpt-4o", base_url=llm_standin.http_base, api_key="sk-test")
    agent = velm_native.Agent.from_config(config)

    async def leave_a_run():
        agent.react("left")
        await asyncio.to_thread(llm_standin.wait_for_requests, 2)

    async def scenario():
        awaited = asyncio.ensure_future(agent.react("awaited"))
        assert await asyncio.to_thread(llm_standin.wait_for_requests, 1)
        other_loop = threading.Thread(target=asyncio.run, args=(leave_a_run(),))
        other_loop.start()
        await asyncio.to_thread(other_loop.join)
        assert await asyncio.to_thread(llm_standin.wait_for_outcome, "client_gone", 1, ENDED_WITHIN)
        assert not awaited.done()
        llm_standin.release("go")
        return await asyncio.wait_for(awaited, 30)

    assert asyncio.run(scenario()) == "kept"
    assert [record["outcome"] for record in llm_standin.requests()] == ["complete", "client_gone"]
