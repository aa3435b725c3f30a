"""A program that ends while its Python callbacks (tools, hooks, plugins, plain or coroutines,
handlers, subscriber callbacks) are under way exits cleanly: after cancelling the runs, and after
Ctrl-C while callbacks run on past the wait at exit, whose threads the interpreter then ends."""
import textwrap

import pytest

from child_process import exit_failures
from llm_standin.conversation import chat_reply, tool_call

# argv: LLM base URL, callback kind, seconds the callback keeps busy, "cancel" or "keep" the runs.
EXIT_WHILE_CALLBACKS_RUN = textwrap.dedent(
    """
    import asyncio, sys, threading, time, velm_native
    base_url, kind, seconds, cancel = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4] == "cancel"
    started = threading.Event()

    def busy():
        started.set()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            time.sleep(0.01)

    async def busy_async():
        started.set()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            await asyncio.sleep(0.01)

    def tool(args):
        busy()
        return '"done"'

    async def async_tool(args):
        await busy_async()
        return '"done"'

    def hook(event, context):
        busy()

    async def async_hook(event, context):
        await busy_async()

    def plugin(call):
        busy()
        return call

    async def async_plugin(call):
        await busy_async()
        return call

    def attach(agent, tool_callback=lambda args: '"done"'):
        async def attached():
            await agent.add_tool(velm_native.PythonTool("t", "d", "", "{}", tool_callback))
            if kind.endswith("hook"):
                agent.register_hook("BeforeToolCall", hook if kind == "hook" else async_hook)
            if kind.endswith("plugin"):
                callback = plugin if kind == "plugin" else async_plugin
                agent.register_plugin(velm_native.AgentPlugin("p", on_tool_call=callback))
        return attached()

    async def main():
        tools = {"tool": tool, "async tool": async_tool}
        runs = []
        for _ in range(4):
            agent = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))
            await (attach(agent, tools[kind]) if kind in tools else attach(agent))
            runs.append(asyncio.ensure_future(agent.react("x")))
        while not started.is_set():
            await asyncio.sleep(0.002)
        if cancel:
            for run in runs:
                run.cancel()
            await asyncio.gather(*runs, return_exceptions=True)

    asyncio.run(main())
    """
)

# (callback kind, seconds it keeps busy, within the two-second wait at exit; runs kept or cancelled)
CASES = [
    ("tool", "0.3", "keep"),
    ("tool", "1", "keep"),
    ("tool", "0.3", "cancel"),
    ("async tool", "1", "cancel"),
    ("hook", "0.3", "cancel"),
    ("async hook", "0.3", "cancel"),
    ("async hook", "1", "cancel"),
    ("plugin", "1", "keep"),
    ("async plugin", "0.3", "cancel"),
]


@pytest.mark.parametrize("kind, seconds, runs", CASES, ids=["-".join(c).replace(" ", "_") for c in CASES])
def test_a_program_ending_while_callbacks_run_exits_cleanly(standin, tmp_path, kind, seconds, runs):
    standin.script({**chat_reply(tool_calls=[tool_call("t", {})]), "times": 10000})
    failures = exit_failures(EXIT_WHILE_CALLBACKS_RUN, cwd=tmp_path, args=(standin.http_base, kind, seconds, runs),
                             copies=20)
    assert failures == []


# argv: LLM base URL, callback kind, how many run side by side. Ctrl-C a while after they all
# started; they never end, so the interpreter ends their threads as it finalises.
INTERRUPTED_WHILE_CALLBACKS_RUN = textwrap.dedent(
    """
    import asyncio, os, signal, sys, threading, time, velm_native
    base_url, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    # A test runner started in the background hands its children SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    started = threading.Semaphore(0)
    kept = []  # kept to the end: the program is interrupted with all of it in use

    def polling(*_):
        started.release()
        while True:
            time.sleep(0.01)

    def busy(*_):
        started.release()
        while True:
            pass

    def sending(text, sender):
        started.release()
        while True:
            sender.send(text)

    # Callbacks that let go of the lock in native calls (a bus request, session files) and take it
    # back, over and over: the interpreter ends them at one of those takes.
    async def requesting(*_):
        started.release()
        while True:
            await peers["echo"].query_text_timeout_ms("x", 1000)

    def saving(*_):
        started.release()
        path = f"session-{threading.get_ident()}.json"
        while True:
            peers["agent"].save_session(path)
            peers["agent"].restore_session(path)

    peers = {}
    BODIES = {"polling": polling, "busy": busy, "requesting": requesting, "saving": saving}

    async def subscriber_peers(bus):  # what those callbacks work on
        echo = await velm_native.Queryable.create(bus, "exit/echo")
        await echo.start()
        kept.append(echo)
        peers["echo"] = await velm_native.Query.create(bus, "exit/echo")
        peers["agent"] = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))

    async def agents(where, body):
        for _ in range(count):
            agent = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))
            await agent.add_tool(velm_native.PythonTool("t", "d", "", "{}", body if where == "tool" else lambda a: '"x"'))
            if where == "hook":
                agent.register_hook("BeforeToolCall", body)
            if where == "plugin":
                agent.register_plugin(velm_native.AgentPlugin("p", on_tool_call=body))
            kept.append(agent.react("x"))

    async def served(where, body):
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        kept.append(bus)
        if where == "subscriber":
            await subscriber_peers(bus)
        for i in range(count):
            topic = f"exit/{i}"
            if where == "subscriber":
                subscriber = await velm_native.Subscriber.create(bus, topic)
                kept.extend([subscriber, subscriber.run(body)])
                await bus.publish_text(topic, "x")
                continue
            queryable = await velm_native.Queryable.create(bus, topic)
            query = await velm_native.Query.create(bus, topic)
            if where == "stream":
                await queryable.run_stream(sending)
                kept.extend([queryable, await query.stream_text("x")])
            else:
                await getattr(queryable, "run_json" if where == "json handler" else "run")(body)
                kept.extend([queryable, query.query_text("1")])

    async def main():
        where, _, what = kind.rpartition(" ")
        await (agents(where, BODIES[what]) if where in ("tool", "hook", "plugin") else served(where, BODIES.get(what)))
        for _ in range(count):
            while not started.acquire(blocking=False):
                await asyncio.sleep(0.002)
        asyncio.get_running_loop().call_later(1, os.kill, os.getpid(), signal.SIGINT)
        await asyncio.Event().wait()

    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(130)
    """
)

# (callback kind, copies); four callbacks in each copy, four copies at a time. Tools crashed the
# most when their threads dropped Python objects on the way out (a fifth to two fifths of the
# copies), so they get the most copies; the rest guard the same path, and the lock let go inside
# a native call (a bus request, a session file).
INTERRUPTED = [
    ("tool polling", 16),
    ("tool busy", 16),
    ("hook polling", 8),
    ("plugin busy", 8),
    ("handler polling", 8),
    ("json handler busy", 8),
    ("stream sending", 8),
    ("subscriber polling", 8),
    ("subscriber requesting", 8),
    ("subscriber saving", 8),
]


@pytest.mark.parametrize("kind, copies", INTERRUPTED, ids=[kind.replace(" ", "-") for kind, _ in INTERRUPTED])
def test_ctrl_c_while_callbacks_run_on_past_the_wait_at_exit_exits_130(standin, tmp_path, kind, copies):
    standin.script({**chat_reply(tool_calls=[tool_call("t", {})]), "times": 10000})
    failures = exit_failures(INTERRUPTED_WHILE_CALLBACKS_RUN, cwd=tmp_path, args=(standin.http_base, kind, "4"),
                             copies=copies, side_by_side=4, status=130)
    assert failures == []
