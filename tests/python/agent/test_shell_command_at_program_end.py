"""What is left of a running shell-tool command when its program is interrupted or killed."""
import signal
import textwrap
import time

import pytest

from child_process import gone_within, kill_all, start_python, wait_for_file
from llm_standin.conversation import chat_reply, tool_call

# argv: LLM base URL, workspace. The command starts a background child, then waits itself.
SHELL_COMMAND_RUNNING = textwrap.dedent(
    """
    import asyncio, signal, sys, velm_native
    base_url, workspace = sys.argv[1:]
    # A test runner started in the background hands its children SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    async def main():
        agent = velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))
        await agent.add_bash_tool("shell", workspace)
        await agent.react("x")

    asyncio.run(main())
    """
)
COMMAND = "sleep 120 & echo $! > background.pid; echo $$ > shell.pid; sleep 120"

# The signal, and which of the command's processes must be gone. SIGINT ends the program
# normally; a program killed by SIGTERM runs no exit handler: only the shell is ended, by the
# signal it gets when its parent goes.
ENDINGS = [
    ("SIGINT", signal.SIGINT, ("shell", "background")),
    ("SIGTERM", signal.SIGTERM, ("shell",)),
]


@pytest.mark.parametrize("sent, must_go", [e[1:] for e in ENDINGS], ids=[e[0] for e in ENDINGS])
def test_what_a_signal_leaves_of_a_running_shell_command(standin, tmp_path, sent, must_go):
    standin.script(chat_reply(tool_calls=[tool_call("shell", {"command": COMMAND})]))
    with open(tmp_path / "stderr", "w") as stderr:  # a pipe would be held open by what is left
        program = start_python(SHELL_COMMAND_RUNNING, cwd=tmp_path, args=(standin.http_base, str(tmp_path)),
                               stderr=stderr)
    pids = {}
    try:
        for role in ("background", "shell"):
            path = tmp_path / f"{role}.pid"
            wait_for_file(path, program)
            while not path.read_text().strip():  # written, not yet filled
                time.sleep(0.005)
            pids[role] = int(path.read_text())
        program.send_signal(sent)
        program.wait(timeout=60)
        left = [role for role in must_go if not gone_within(pids[role], 10)]
        assert left == [], f"still running after {sent.name}: {left}"
    finally:
        kill_all(program, pids.values())
