import json

import pytest

from velm_native import LlmMessage

TEXT_PART = {"type": "text", "text": "hi"}


def binary_part(content_type, source):
    return {"type": "binary", "binary": {"content_type": content_type, "source": source, "name": "n"}}


@pytest.mark.parametrize(
    "factory, text, expected",
    [
        (LlmMessage.user, "hello", {"role": "user", "content": "hello"}),
        (LlmMessage.user, json.dumps([TEXT_PART]), {"role": "user", "content": [{"text": "hi", "type": "text"}]}),
        (LlmMessage.user, json.dumps(TEXT_PART), {"role": "user", "content": [{"text": "hi", "type": "text"}]}),
        (LlmMessage.user, "[]", {"role": "user", "content": []}),
        (LlmMessage.system, json.dumps([TEXT_PART]), {"role": "system", "content": json.dumps([TEXT_PART])}),
        (LlmMessage.assistant, "[]", {"role": "assistant", "content": "[]"}),
    ],
    ids=["user-text", "user-parts", "user-one-part", "user-empty-parts", "system-keeps-json", "assistant-keeps-json"],
)
def test_constructors_and_to_py(factory, text, expected):
    out = factory(text).to_py()
    assert out == expected
    assert list(out) == list(expected)  # "role" first


@pytest.mark.parametrize(
    "content_type, source, kind, url",
    [
        ("image/png", {"base64": "AAAA"}, "image_url", "data:image/png;base64,AAAA"),
        ("audio/wav", {"url": "https://x/a.wav"}, "audio_url", "https://x/a.wav"),
        ("application/pdf", {"url": "u"}, "binary", "u"),
        ("image", {"url": "u"}, "binary", "u"),
        ("IMAGE/PNG", {"url": "u"}, "binary", "u"),
    ],
    ids=["image-base64", "audio-url", "pdf", "short-type", "capitals"],
)
def test_media_parts_render_by_content_type(content_type, source, kind, url):
    message = LlmMessage.user(json.dumps([binary_part(content_type, source)]))
    assert message.to_py()["content"] == [{kind: {"url": url}, "type": kind}]


@pytest.mark.parametrize(
    "obj, error, text",
    [
        ({}, ValueError, "Invalid role: . Expected one of: system, user, assistant, assistant_tool_call, tool_result"),
        ({"role": "User"}, ValueError, "Invalid role: User. Expected one of"),
        ([("role", "user")], TypeError, "dict"),
        ("user", TypeError, "dict"),
        ({"role": 1}, TypeError, "role"),
        ({"role": "user", "content": ["a"]}, TypeError, "content"),
        ({"role": "nobody", "content": 5}, TypeError, "content"),
        ({"role": "assistant_tool_call", "name": "t", "content": 5}, TypeError, "content"),
        ({"role": "tool_result", "tool_call_id": 7}, TypeError, "tool_call_id"),
        ({"role": "assistant_tool_call", "name": None}, TypeError, "name"),
        ({"role": "assistant_tool_call", "args": {1: "x"}}, TypeError, "keys"),
        ({"role": "assistant_tool_call", "args": {"x": object()}}, ValueError, "Unsupported Python value"),
        ({"role": "assistant_tool_call", "args": float("nan")}, ValueError, "finite"),
    ],
    ids=[
        "empty", "capital-role", "not-dict-list", "not-dict-str", "role-not-str", "content-list",
        "content-checked-before-role", "content-checked-for-tool-call", "id-not-str", "name-none",
        "args-key-not-str", "args-unsupported", "args-nan",
    ],
)
def test_from_py_refusals(obj, error, text):
    with pytest.raises(error, match=None) as raised:
        LlmMessage.from_py(obj)
    assert text in str(raised.value)


def test_from_py_errors_of_the_lookup_pass_through():
    class Key(str):
        def __hash__(self):
            return hash("role")

        def __eq__(self, other):
            raise LookupError("broken key")

    with pytest.raises(LookupError, match="broken key"):
        LlmMessage.from_py({Key("x"): "user"})


@pytest.mark.parametrize(
    "obj",
    [
        {"role": "system", "content": "be brief"},
        {"role": "user", "content": "hello"},
        {"role": "assistant", "content": "Final Answer: 4"},
        {"role": "tool_result", "tool_call_id": "c1", "content": "{\"ok\":true}"},
        {"role": "assistant_tool_call", "tool_call_id": "c1", "name": "calc", "args": {"b": [1, 2.5], "a": None}},
        {"role": "assistant_tool_call", "tool_call_id": "c2", "name": "calc", "args": "text"},
    ],
    ids=["system", "user", "assistant", "tool-result", "tool-call", "tool-call-str-args"],
)
def test_round_trip(obj):
    assert LlmMessage.from_py(obj).to_py() == obj


@pytest.mark.parametrize(
    "obj, expected",
    [
        ({"role": "user"}, {"role": "user", "content": ""}),
        ({"role": "assistant_tool_call", "name": "t"}, {"role": "assistant_tool_call", "tool_call_id": "", "name": "t", "args": None}),
        ({"role": "tool_result", "extra": 1}, {"role": "tool_result", "tool_call_id": "", "content": ""}),
    ],
    ids=["user-empty", "tool-call-defaults", "extra-keys-ignored"],
)
def test_from_py_defaults(obj, expected):
    assert LlmMessage.from_py(obj).to_py() == expected


def test_dict_subclass_is_read_and_the_class_has_no_constructor():
    class D(dict):
        pass

    assert LlmMessage.from_py(D(role="system", content="x")).to_py() == {"role": "system", "content": "x"}
    with pytest.raises(TypeError):
        LlmMessage()
    with pytest.raises(TypeError):
        type("Sub", (LlmMessage,), {})
    with pytest.raises(TypeError, match="content"):
        LlmMessage.user(3)
    assert LlmMessage.__doc__ == "Python wrapper for LlmMessage"
    assert LlmMessage.from_py.__text_signature__ == "(obj)"
