"""The README's first command ends in examples/quickstart.py: without a configured service it
runs against the built-in stand-in."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]


def test_quickstart_runs_against_the_standin(isolated_env):
    home, work = isolated_env
    env = {k: v for k, v in os.environ.items() if not k.startswith("OPENAI_")}
    env.update(HOME=str(home), PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py")], cwd=work, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert "No LLM service configured: using the built-in stand-in service" in out
    assert "answer: 'the quick brown fox' has 4 words" in out
    assert "streamed: Final Answer: four words, and a Linux kernel." in out
    assert "  tool word_count -> {\"words\":4}" in out
    assert "  user: How many words" in out and "  context: {'example': 'quickstart'}" in out


def test_quickstart_talks_to_the_configured_service(isolated_env):
    sys.path.insert(0, str(ROOT / "tests" / "support"))
    sys.path.insert(0, str(ROOT / "examples"))
    from llm_standin import RunningStandIn
    import quickstart

    home, work = isolated_env
    with RunningStandIn(with_proxy=False) as service:
        quickstart.script_conversation(service)
        env = dict(os.environ, HOME=str(home), PYTHONPATH=os.pathsep.join(sys.path),
                   OPENAI_API_KEY="sk-configured", OPENAI_BASE_URL=service.http_base, OPENAI_MODEL="chosen-model")
        done = subprocess.run([sys.executable, str(ROOT / "examples" / "quickstart.py")], cwd=work, env=env,
                              capture_output=True, text=True, timeout=120)
        requests = service.requests()
    assert done.returncode == 0, done.stderr
    assert f"Using the LLM service at {service.http_base} (model chosen-model)" in done.stdout
    assert "built-in stand-in" not in done.stdout
    assert len(requests) == 4
    assert all(r["json"]["model"] == "chosen-model" for r in requests)
    assert ["Authorization", "Bearer sk-configured"] in [[k.title(), v] for k, v in requests[0]["headers"]]


def test_quickstart_tells_stream_events_from_json_text():
    """A model that answers in JSON streams pieces starting with "{": only whole events of a known
    type are events, and nothing fails to parse."""
    sys.path.insert(0, str(ROOT / "examples"))
    import quickstart

    cases = {
        '{"text":"abc","type":"thinking"}': "thinking",
        '{"args":{},"id":"c1","name":"shell","type":"tool_call"}': "tool_call",
        '{"completionTokens":5,"promptTokens":10,"totalTokens":15,"type":"usage"}': "usage",
        '{"answer": 4}': None,
        '{"type": "report"}': None,
        '{"answ': None,
        '["type", "usage"]': None,
        "{": None,
        "four words": None,
    }
    for item, kind in cases.items():
        event = quickstart.stream_event(item)
        assert (event and event["type"]) == kind, item
