import pytest

from velm_native import HookContext, HookDecision, HookEvent, HookRegistry

EVENTS = ["BeforeToolCall", "AfterToolCall", "BeforeLlmCall", "AfterLlmCall", "OnMessage", "OnComplete", "OnError"]


def test_events_compare_and_hash_by_text():
    a, b = HookEvent("OnError"), HookEvent("OnError")
    assert a == b and not (a != b) and hash(a) == hash(b)
    assert a != HookEvent("OnComplete")
    assert a != "OnError" and a.value == "OnError" and str(a) == "OnError"
    assert {a: 1}[b] == 1
    with pytest.raises(TypeError):
        a < b  # noqa: B015
    # Any text makes an event; it is checked when a hook is registered.
    assert HookEvent("before_tool_call").value == "before_tool_call"


@pytest.mark.parametrize(
    "text, expected",
    [("OnError", -749902330014949173), ("", 3476900567878811119), ("BeforeToolCall", 6227586629740093282)],
    ids=["on-error", "empty", "before-tool-call"],
)
def test_event_hash_is_stable_across_processes(text, expected):
    assert hash(HookEvent(text)) == expected


@pytest.mark.parametrize(
    "value, msg, text",
    [("Abort", None, "Abort"), ("Error", "bad input", "Error(bad input)"), ("Continue", None, "Continue"),
     ("Error", "", "Error()"), ("Anything", "m", "Anything(m)")],
    ids=["abort", "error", "continue", "empty-message", "free-value"],
)
def test_decision_texts(value, msg, text):
    assert str(HookDecision(value, msg)) == text


def test_decision_needs_both_arguments_as_text():
    with pytest.raises(TypeError):
        HookDecision("Abort")
    with pytest.raises(TypeError):
        HookDecision(1, None)
    with pytest.raises(TypeError):
        HookDecision("Error", 2)


def test_context_data_is_a_copy_and_set_replaces():
    context = HookContext("agent-1")
    assert context.agent_id == "agent-1" and context.data == {}
    context.set("k", "v")
    context.set("k", "w")
    copy = context.data
    copy["other"] = "x"
    assert context.data == {"k": "w"} and context.get("k") == "w" and context.get("other") is None
    context.data = {"a": "1"}
    assert context.data == {"a": "1"}
    context.agent_id = "agent-2"
    assert context.agent_id == "agent-2"


@pytest.mark.parametrize(
    "assign",
    [
        lambda c: setattr(c, "data", {"a": 1}),
        lambda c: setattr(c, "data", {1: "a"}),
        lambda c: setattr(c, "data", [("a", "b")]),
        lambda c: setattr(c, "agent_id", None),
        lambda c: c.set("a", 1),
        lambda c: c.get(1),
    ],
    ids=["value-not-str", "key-not-str", "not-dict", "agent-id-none", "set-value", "get-key"],
)
def test_context_refuses_non_text(assign):
    context = HookContext("a")
    context.set("keep", "me")
    with pytest.raises(TypeError):
        assign(context)
    assert context.data == {"keep": "me"} and context.agent_id == "a"


def test_registry_takes_the_seven_events_only():
    registry = HookRegistry()
    for name in EVENTS:
        assert registry.register(HookEvent(name), lambda event, context: None) is None
    with pytest.raises(ValueError, match="Unknown hook event: 'before_tool_call'"):
        registry.register(HookEvent("before_tool_call"), print)
    with pytest.raises(TypeError, match="event"):
        registry.register("OnError", print)


def test_registry_may_be_subclassed_and_the_value_classes_not():
    class Mine(HookRegistry):
        pass

    Mine().register(HookEvent("OnError"), print)
    for cls in (HookEvent, HookDecision, HookContext):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
