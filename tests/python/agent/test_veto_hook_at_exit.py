"""A run still going in the wait at exit runs no tool that a BeforeToolCall hook guards: the hook
cannot be asked then, and a hook not asked stops the tool call."""
import textwrap

import pytest

from child_process import HOLD_THE_EXIT_WAIT, start_python, wait_for_file
from llm_standin.conversation import chat_reply, tool_call

# argv: LLM base URL, folder, "veto" or "none". A handler holds the wait at exit until the marker
# that the shell tool would write appears.
RUN_AT_EXIT = HOLD_THE_EXIT_WAIT + textwrap.dedent(
    """
    import asyncio, sys, threading, velm_native
    base_url, folder, hook = sys.argv[1], sys.argv[2], sys.argv[3]
    kept = []
    asking = threading.Event()

    # The run's loop lives in a daemon thread, so it is still running, its run awaited, as the
    # program ends (a call left pending on a loop that closes would end with its loop).
    async def run_agent():
        agent = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))
        await agent.add_bash_tool("sh", folder)
        if hook == "veto":
            agent.register_hook("BeforeToolCall", lambda event, context: "Abort")
        run = agent.react("x")
        asking.set()
        await run

    async def main():
        threading.Thread(target=asyncio.run, args=(run_agent(),), daemon=True).start()
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        queryable = await velm_native.Queryable.create(bus, "exit/wait")
        await queryable.run(lambda _: hold_the_exit_wait(folder, "marker"))
        query = await velm_native.Query.create(bus, "exit/wait")
        kept.extend([bus, queryable, query.query_text("x")])
        while not (holding.is_set() and asking.is_set()):
            await asyncio.sleep(0.002)

    asyncio.run(main())
    """
)


@pytest.mark.parametrize("hook, runs_the_tool", [("none", True), ("veto", False)])
def test_a_veto_hook_that_cannot_be_asked_at_exit_stops_the_tool(standin, tmp_path, hook, runs_the_tool):
    # The tool call comes once the program is exiting.
    standin.script({**chat_reply(tool_calls=[tool_call("sh", {"command": "touch marker"})]), "steps": [{"wait": "exit"}]})
    child = start_python(RUN_AT_EXIT, cwd=tmp_path, args=(standin.http_base, str(tmp_path), hook))
    try:
        wait_for_file(tmp_path / "exiting", child)
        standin.release("exit")
        _, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert child.returncode == 0, err
    assert (tmp_path / "marker").exists() == runs_the_tool
