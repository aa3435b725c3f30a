"""Scale-out: three serving processes and two calling processes whose only configured endpoint
is a Zenoh router (an eclipse-zenoh session in router mode, no multicast scouting); every call
is answered once, by the agent it was sent to. Peers learn of each other from the router and
link up directly, so each listens on an ephemeral loopback port: peers that cannot be reached
that way get nothing through a router."""
import contextlib
import json
import os
import subprocess
import sys

import velm_native
import zenoh

from bus_helpers import free_port, zenoh_config
from llm_standin.conversation import chat_reply
from served_agents import SCRIPT, served_agent

CALLER = SCRIPT.with_name("rpc_caller_process.py")
SERVERS = 3
CALLS = 10
RUNS = 2
EPHEMERAL = "tcp/127.0.0.1:0"


def test_calls_through_a_router_are_each_answered_once(standin):
    port = free_port()
    router_endpoint = f"tcp/127.0.0.1:{port}"
    endpoints = [f"agents/pool/{i}" for i in range(SERVERS)]
    standin.script({**chat_reply("pooled"), "times": 2 * SERVERS * RUNS})
    router = zenoh.open(zenoh_config(mode="router", listen=[router_endpoint]))
    env = {**os.environ, "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    try:
        with contextlib.ExitStack() as stack:
            servers = [stack.enter_context(served_agent(listen=[EPHEMERAL], connect=[router_endpoint], endpoint=endpoint,
                                                        base_url=standin.http_base, name=f"worker{i}"))
                       for i, endpoint in enumerate(endpoints)]
            callers = [subprocess.Popen([sys.executable, str(CALLER),
                                         json.dumps({"listen": [EPHEMERAL], "connect": [router_endpoint], "endpoints": endpoints,
                                                     "calls": CALLS, "runs": RUNS, "tag": tag})],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                       for tag in (100, 200)]
            outputs = []
            for caller in callers:
                out, err = caller.communicate(timeout=120)
                assert caller.returncode == 0, err[-2000:]
                outputs.append(json.loads(out.strip().splitlines()[-1]))
    finally:
        router.close()

    for tag, answers in zip((100, 200), outputs):
        assert len(answers) == SERVERS * (CALLS + RUNS)
        tool_answers = sorted((endpoint, a["sum"]) for endpoint, a in answers if "sum" in a)
        assert tool_answers == sorted((e, n + tag) for e in endpoints for n in range(CALLS))
        assert all(a["by"] == f"worker{endpoints.index(e)}" for e, a in answers if "sum" in a)
        assert [a for _, a in answers if "sum" not in a] == [{"text": "pooled"}] * (SERVERS * RUNS)
    counts = [json.loads(server.summary.strip().splitlines()[-1])["tool_calls"] for server in servers]
    assert counts == [2 * CALLS] * SERVERS
    assert len(standin.requests()) == 2 * SERVERS * RUNS
