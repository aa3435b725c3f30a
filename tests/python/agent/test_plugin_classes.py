import pytest

from velm_native import (AgentPlugin, LlmRequestWrapper, LlmResponseWrapper, PluginRegistry, ToolCallWrapper,
                         ToolResultWrapper)


def test_registry_lists_names_in_registration_order_with_repeats():
    registry = PluginRegistry()
    assert registry.list_plugins() == []
    a, b = AgentPlugin("a"), AgentPlugin("b", on_tool_call=print)
    for plugin in (a, b, a):
        assert registry.register(plugin) is None
    assert registry.list_plugins() == ["a", "b", "a"]
    assert a.get_name() == "a"


def test_plugin_takes_any_callables_and_a_text_name():
    AgentPlugin(name="n", on_llm_request=1, on_llm_response="x", on_tool_call=None, on_tool_result=print)
    with pytest.raises(TypeError):
        AgentPlugin(3)
    with pytest.raises(TypeError):
        AgentPlugin()
    with pytest.raises(TypeError):
        AgentPlugin("n", on_stream_token=print)


@pytest.mark.parametrize("value", [PluginRegistry(), "plugin", None], ids=["registry", "str", "none"])
def test_register_refuses_what_is_no_plugin(value):
    with pytest.raises(TypeError, match="plugin"):
        PluginRegistry().register(value)


def test_plugin_and_registry_may_be_subclassed():
    class Named(AgentPlugin):
        def __init__(self):
            super().__init__("named")

    class Mine(PluginRegistry):
        pass

    registry = Mine()
    registry.register(Named())
    assert registry.list_plugins() == ["named"]


@pytest.mark.parametrize("cls", [LlmRequestWrapper, LlmResponseWrapper, ToolCallWrapper, ToolResultWrapper])
def test_wrappers_cannot_be_made_or_subclassed(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
