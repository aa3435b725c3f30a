"""A server's whole process tree ends with its client: the server started through a wrapper
shell that outlives it, and a process the server started that neither reads nor writes."""
import signal
import time

import pytest

from child_process import gone_within, kill_all, start_python, wait_for_file
from mcp_servers import SDK_SERVER

# argv: how the program ends, then the files where the wrapper, the server and the server's
# sleeper write their process ids, then the file the program writes once it has done its part.
# The wrapper runs something after the server, so it cannot hand its place to it, and waits.
SERVER_TREE_PROGRAM = """
    import asyncio, gc, os, signal, sys, time
    from velm_native import McpClient

    how, wrapper_pid, server_pid, sleeper_pid, ready = sys.argv[1:]
    # A test runner started in the background hands its children SIGINT ignored.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    WRAPPER = 'echo $$ > "$0"; SDK_SERVER_PID_FILE="$1" "$2" "$3" stdio --fork-sleeper "$4"; true'

    async def main():
        global client
        client = await McpClient.spawn("/bin/sh", ["-c", WRAPPER, wrapper_pid, server_pid, sys.executable,
                                                   "{server}", sleeper_pid])
        await client.initialize()
        give_up = time.monotonic() + 30
        while not (os.path.exists(sleeper_pid) and open(sleeper_pid).read().strip()) and time.monotonic() < give_up:  # the whole tree runs
            await asyncio.sleep(0.005)
        if how == "server fails":
            try:
                await client.call_tool("exit_now", "{{}}")
            except RuntimeError:
                pass
        if how == "client dropped":
            del client
            gc.collect()

    asyncio.run(main())
    open(ready, "w").close()
    if how == "exception":
        raise RuntimeError("the program fails")
    if how == "sys.exit":
        sys.exit(3)
    if how in ("client dropped", "server fails", "SIGINT", "SIGTERM"):
        time.sleep(60)
""".format(server=SDK_SERVER)

ROLES = ("wrapper", "server", "sleeper")

# How the program ends, whether the program itself ends, the signal sent to it, and which of
# the tree must be gone. A program killed by a signal runs no exit handler: only the process it
# started itself is ended then, by the signal it gets when its parent goes.
ENDINGS = [
    ("client dropped", False, None, ROLES),
    ("server fails", False, None, ROLES),
    ("normal end", True, None, ROLES),
    ("sys.exit", True, None, ROLES),
    ("exception", True, None, ROLES),
    ("SIGINT", True, signal.SIGINT, ROLES),
    ("SIGTERM", True, signal.SIGTERM, ("wrapper",)),
]


@pytest.mark.parametrize("how, program_ends, sent, must_go", ENDINGS, ids=[e[0] for e in ENDINGS])
def test_the_server_tree_ends_with_its_client(tmp_path, how, program_ends, sent, must_go):
    files = {role: tmp_path / f"{role}.pid" for role in ROLES}
    ready = tmp_path / "ready"
    # Into a file: what is left of the tree would hold a pipe open.
    with open(tmp_path / "stderr", "w") as stderr:
        program = start_python(SERVER_TREE_PROGRAM, cwd=tmp_path, stderr=stderr,
                               args=(how, *(str(files[role]) for role in ROLES), str(ready)))
    pids = {}
    try:
        for role in ROLES:
            wait_for_file(files[role], program)
            while not files[role].read_text().strip():  # written, not yet filled
                time.sleep(0.005)
            pids[role] = int(files[role].read_text())
        if sent is not None:
            wait_for_file(ready, program)
            program.send_signal(sent)
        if program_ends:
            program.wait(timeout=60)
        else:
            wait_for_file(ready, program)
        left = [role for role in must_go if not gone_within(pids[role], 10)]
        assert left == [], f"still running after '{how}': {left}"
    finally:
        kill_all(program, pids.values())
