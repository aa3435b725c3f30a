"""What is left of a running shell-tool command when its program is interrupted or killed."""
import os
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


# argv: LLM base URL, workspace, ending. The run is started, then the program ends while it is
# under way: its main coroutine returns or calls sys.exit once the file "go" appears, waits on
# something else for Ctrl-C, or its main thread returns while the run goes on in a daemon thread.
PROGRAM_ENDS_DURING_A_RUN = textwrap.dedent(
    """
    import asyncio, os, signal, sys, threading, time, velm_native
    base_url, workspace, ending = sys.argv[1:]
    signal.signal(signal.SIGINT, signal.default_int_handler)
    go = os.path.join(workspace, "go")

    def make_agent():
        return velm_native.Agent.from_config(velm_native.AgentConfig(model="m", base_url=base_url, api_key="k"))

    async def run():
        agent = make_agent()
        await agent.add_bash_tool("shell", workspace)
        await agent.react("x")

    async def main():
        agent = make_agent()
        await agent.add_bash_tool("shell", workspace)
        pending = asyncio.ensure_future(agent.react("x"))
        if ending == "ctrl-c":
            await asyncio.sleep(120)
        give_up = time.monotonic() + 60
        while not os.path.exists(go) and time.monotonic() < give_up:
            await asyncio.sleep(0.005)
        if ending == "sys.exit":
            sys.exit(0)

    if ending == "daemon thread":
        threading.Thread(target=asyncio.run, args=(run(),), daemon=True).start()
        give_up = time.monotonic() + 60
        while not os.path.exists(go) and time.monotonic() < give_up:
            time.sleep(0.005)
    else:
        asyncio.run(main())
    """
)
# A foreground child, a background job and a two-stage pipeline, all in the shell's group.
GROUP_COMMAND = "echo $$ > group.pid; sleep 300 & sleep 301 | cat & sleep 302; echo done"
GROUP_COMMANDS = {"sleep 300", "sleep 301", "cat", "sleep 302"}
PROGRAM_ENDINGS = ["asyncio.run returns", "ctrl-c", "sys.exit", "daemon thread"]


def group_members(group: int) -> dict:
    """The live (not zombie) processes of a process group, by pid: their command lines."""
    members = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                state, _, pgrp = stat.read().rsplit(")", 1)[1].split()[:3]
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(pgrp) == group and state != "Z":
            members[int(entry)] = command
    return members


def members_within(group: int, done, limit: float) -> dict:
    """The group's members once done(members) holds, or as they are when limit seconds pass."""
    deadline = time.monotonic() + limit
    while True:
        members = group_members(group)
        if done(members) or time.monotonic() > deadline:
            return members
        time.sleep(0.02)


@pytest.mark.parametrize("ending", PROGRAM_ENDINGS)
def test_a_program_that_ends_normally_during_a_shell_command_leaves_nothing_of_its_group(standin, tmp_path,
                                                                                           ending):
    standin.script(chat_reply(tool_calls=[tool_call("shell", {"command": GROUP_COMMAND})]))
    with open(tmp_path / "stderr", "w") as stderr:  # a pipe would be held open by what is left
        program = start_python(PROGRAM_ENDS_DURING_A_RUN, cwd=tmp_path,
                               args=(standin.http_base, str(tmp_path), ending), stderr=stderr)
    members = {}
    try:
        path = tmp_path / "group.pid"
        wait_for_file(path, program)
        while not path.read_text().strip():  # written, not yet filled
            time.sleep(0.005)
        group = int(path.read_text())
        members = members_within(group, lambda found: GROUP_COMMANDS <= set(found.values()), 30)
        assert GROUP_COMMANDS <= set(members.values()), f"the command never ran whole: {members}"
        if ending == "ctrl-c":
            program.send_signal(signal.SIGINT)
        else:
            (tmp_path / "go").touch()
        program.wait(timeout=60)
        left = members_within(group, lambda found: not found, 20)
        assert left == {}, f"still running after the program ended ({ending}): {left}"
    finally:
        kill_all(program, members)
