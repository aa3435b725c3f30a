"""Session state, context, session files and compaction of the Python Agent."""
import json
import os
import pathlib
import stat

import pytest

SUMMARY = "Prior conversation history has been compacted. Summary: {}"


def user(text):
    return {"User": {"content": text}}


def write_session(path, messages, context=None, created=100, updated=200):
    path.write_text(json.dumps({"messages": messages, "context": context,
                                "metadata": {"created_at": created, "updated_at": updated,
                                             "message_count": len(messages)}}))
    return str(path)


@pytest.fixture
def agent(make_agent):
    return make_agent(name="keeper")


def load(agent, tmp_path, messages, context=None):
    agent.restore_session(write_session(tmp_path / "in.json", messages, context))


def test_fresh_state_and_context(agent):
    state = agent.session_state()
    assert state["agent_id"] == "keeper" and state["context"] is None and state["message_log"] == []
    assert state["metadata"]["message_count"] == 0 and state["metadata"]["created_at"] > 0
    assert agent.session_context() is None
    agent.set_session_context({"b": [1, 2.5, None], "a": "x"})
    assert agent.session_context() == {"a": "x", "b": [1, 2.5, None]}
    for bad in ({1, 2}, float("inf")):
        with pytest.raises(ValueError):
            agent.set_session_context(bad)
    assert agent.session_context() == {"a": "x", "b": [1, 2.5, None]}
    agent.clear_session_context()
    assert agent.session_context() is None


def test_save_and_restore_between_agents(agent, make_agent, tmp_path):
    messages = [user("hi"), {"Assistant": {"content": "hello"}},
                {"AssistantToolCall": {"tool_call_id": "c1", "name": "f", "args": {"q": 1}}},
                {"ToolResult": {"tool_call_id": "c1", "content": "r"}}]
    load(agent, tmp_path, messages, context={"k": 1})
    for save, restore in (("save_session", "restore_session"), ("save_message_log", "restore_message_log")):
        target = tmp_path / f"{save}.json"
        getattr(agent, save)(str(target))
        assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
        other = make_agent(name="other")
        getattr(other, restore)(str(target))
        state = other.session_state()
        assert state["message_log"] == messages and state["context"] == {"k": 1}
        assert state["metadata"] == {"created_at": 100, "updated_at": 200, "message_count": 4}


def test_session_file_failures(agent, tmp_path):
    load(agent, tmp_path, [user("kept")])
    with pytest.raises(RuntimeError, match="^Session error: "):
        agent.save_session(str(tmp_path / "missing" / "s.json"))
    (tmp_path / "bad.json").write_text("not json")
    with pytest.raises(RuntimeError, match="^Session error: "):
        agent.restore_session(str(tmp_path / "bad.json"))
    with pytest.raises(RuntimeError, match="^Session error: "):
        agent.restore_session(str(tmp_path / "absent.json"))
    assert agent.session_state()["message_log"] == [user("kept")]
    with pytest.raises(TypeError, match="path"):
        agent.save_session(pathlib.Path(tmp_path / "p.json"))


def test_compaction_keeps_twelve(agent, tmp_path):
    twelve = [user(f"m{i}") for i in range(12)]
    load(agent, tmp_path, twelve)
    before = agent.session_state()
    agent.compact_message_log()
    assert agent.session_state() == before

    load(agent, tmp_path, [user("hello")] + twelve)
    agent.compact_message_log()
    state = agent.session_state()
    summary = SUMMARY.format("hello")
    assert state["message_log"] == [{"System": {"content": summary}}] + twelve
    assert state["context"] == {"compacted_summary": summary}
    assert state["metadata"]["message_count"] == 13


LINES = [
    ("tool call", {"AssistantToolCall": {"tool_call_id": "x", "name": "search", "args": {"q": "x"}}},
     'Tool call search: {"q":"x"}'),
    ("parts", {"User": {"content": [{"type": "text", "text": "a"}, {"type": "binary", "binary": {
        "content_type": "image/png", "source": {"url": "http://i"}}}, {"type": "text", "text": "b"}]}}, "a b"),
    ("system", {"System": {"content": "rules"}}, "rules"),
]


@pytest.mark.parametrize("message,line", [c[1:] for c in LINES], ids=[c[0] for c in LINES])
def test_compaction_lines(agent, tmp_path, message, line):
    load(agent, tmp_path, [message, user("second")] + [user(f"m{i}") for i in range(12)])
    agent.compact_message_log()
    assert agent.session_state()["message_log"][0] == {"System": {"content": SUMMARY.format(line + "\nsecond")}}


def test_compaction_without_text_and_long_excerpt(agent, tmp_path):
    media = {"User": {"content": [{"type": "binary", "binary": {"content_type": "image/png",
                                                                 "source": {"base64": "AAAA"}}}]}}
    load(agent, tmp_path, [media] + [user(f"m{i}") for i in range(12)])
    agent.compact_message_log()
    assert agent.session_state()["message_log"][0] == {"System": {"content": "Prior conversation history has been compacted."}}

    long_text = "é" * 5000
    load(agent, tmp_path, [user(long_text)] + [user(f"m{i}") for i in range(12)])
    agent.compact_message_log()
    assert agent.session_state()["message_log"][0]["System"]["content"] == SUMMARY.format("é" * 4000)


@pytest.mark.parametrize("context,expected", [
    ({"a": 1}, {"a": 1, "compacted_summary": SUMMARY.format("old")}),
    ("x", {"compacted_summary": SUMMARY.format("old"), "previous_context": "x"}),
    ([1, 2], {"compacted_summary": SUMMARY.format("old"), "previous_context": [1, 2]}),
], ids=["object", "string", "list"])
def test_compaction_records_the_summary_in_the_context(agent, tmp_path, context, expected):
    load(agent, tmp_path, [user("old")] + [user(f"m{i}") for i in range(12)], context)
    agent.compact_message_log()
    assert agent.session_context() == expected


def test_compaction_never_keeps_a_tool_result_without_its_call(agent, tmp_path):
    call = {"AssistantToolCall": {"tool_call_id": "c1", "name": "f", "args": {}}}
    result = {"ToolResult": {"tool_call_id": "c1", "content": "r"}}
    messages = [user("u"), call, result] + [user(f"m{i}") for i in range(11)]  # 14: the cut falls on the result
    load(agent, tmp_path, messages)
    agent.compact_message_log()
    log = agent.session_state()["message_log"]
    assert log[0] == {"System": {"content": SUMMARY.format('u\nTool call f: {}\nr')}}
    assert log[1:] == [user(f"m{i}") for i in range(11)]
