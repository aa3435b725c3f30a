"""A program that ends while its runs' Python callbacks (tools, hooks, plugins, plain or
coroutines) are under way exits cleanly, also after cancelling those runs."""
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
