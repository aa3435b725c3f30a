"""Every awaitable a method hands out owns what it reads: a call whose object Python drops before
the call is awaited ends with its result or a clear error, never a crash. Each case runs in a
program of its own (dropped_owners.py), many calls in rounds."""
import json
import os
import subprocess
import sys

import pytest
import velm_native

from dropped_owners import CASES, HERE
from llm_standin.conversation import chat_reply, chat_stream
from mcp_launch import SERVERS

LLM_REPLIES = {"reply": chat_reply("answer"), "stream": chat_stream(texts=["answer"])}


@pytest.mark.parametrize("name", list(CASES))
def test_a_call_outlives_its_dropped_object(name, standin, tmp_path):
    case = CASES[name]
    if case.llm:
        standin.script({**LLM_REPLIES[case.llm], "times": case.rounds * case.width})
    settings = {"base_url": standin.http_base, "mcp_server": str(SERVERS / "sdk_server.py"), "folder": str(tmp_path)}
    env = {**os.environ, "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    child = subprocess.run([sys.executable, str(HERE / "dropped_owners.py"), name, json.dumps(settings)], env=env,
                           cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, f"exit status {child.returncode}: {child.stderr[-2000:]}"
    outcomes = json.loads(child.stdout.splitlines()[-1])
    assert sum(outcomes.values()) == case.rounds * case.width
    assert set(outcomes) <= case.outcomes, outcomes
