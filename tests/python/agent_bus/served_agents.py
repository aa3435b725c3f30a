"""Starting and stopping the serving processes of the cross-process tests, and serving an agent
in the test's own process."""
import contextlib
import json
import os
import pathlib
import subprocess
import sys

import velm_native

SCRIPT = pathlib.Path(__file__).with_name("served_process.py")


@contextlib.contextmanager
def served_agent(**settings):
    """A serving process, ready once this yields it; on exit its standard input is closed and
    what it printed last is kept as its `summary`."""
    env = {**os.environ, "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    child = subprocess.Popen([sys.executable, str(SCRIPT), json.dumps(settings)], env=env, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = child.stdout.readline()
        if line.strip() != "ready":
            child.kill()
            raise AssertionError(f"serving process failed: {child.stderr.read()[-2000:]}")
        yield child
    finally:
        if child.poll() is None:
            try:
                child.summary, _ = child.communicate(timeout=20)  # closes its standard input first
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


async def on_served(agent, tool, body, **serving):
    """body(client, bus) with a client of `agent`, given `tool` and served as "agents/served" on
    `bus`, a bus of its own."""
    bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
    try:
        await agent.add_tool(tool)
        server = await agent.as_callable_server("agents/served", bus, **serving)
        client = await agent.rpc_client("agents/served", bus, timeout=30.0)
        try:
            return await body(client, bus)
        finally:
            del server
    finally:
        await bus.close()
