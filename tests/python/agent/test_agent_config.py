"""AgentConfig: defaults, typing of each property, and what an agent built from it keeps."""
import math

import pytest

import velm_native
from velm_native import Agent, AgentConfig

F32_07 = 0.699999988079071
U32_MAX = 2**32 - 1
U64_MAX = 2**64 - 1

DEFAULTS = {
    "name": "agent", "model": "gpt-4", "api_key": "", "system_prompt": "You are a helpful assistant.",
    "temperature": F32_07, "max_tokens": None, "timeout_secs": 60, "max_steps": 10, "api_mode": "chat",
    "reasoning_effort": None, "circuit_breaker_max_failures": None, "circuit_breaker_cooldown_secs": None,
    "rate_limit_capacity": None, "rate_limit_window_secs": None, "rate_limit_max_retries": None,
    "rate_limit_retry_backoff_secs": None, "rate_limit_auto_wait": None,
}


def test_defaults_and_base_url():
    config = AgentConfig()
    for name, value in DEFAULTS.items():
        assert getattr(config, name) == value, name
    assert config.base_url.startswith("https://") and config.base_url.endswith("/v1")


# (property, good value, read back, wrong-type value, out-of-range value or None)
TYPING = [
    ("name", "n", "n", 1, None),
    ("temperature", 1, 1.0, "hot", None),
    ("max_tokens", U32_MAX, U32_MAX, 1.5, U32_MAX + 1),
    ("timeout_secs", U64_MAX, U64_MAX, "60", U64_MAX + 1),
    ("max_steps", 0, 0, 2.0, -1),
    ("reasoning_effort", "high", "high", 3, None),
    ("rate_limit_capacity", 7, 7, "7", -1),
    ("rate_limit_max_retries", 0, 0, 1.0, U32_MAX + 1),
    ("circuit_breaker_cooldown_secs", 9, 9, [], -5),
    ("rate_limit_auto_wait", False, False, 1, None),
]


@pytest.mark.parametrize("prop,good,back,wrong,out_of_range", TYPING, ids=[t[0] for t in TYPING])
def test_property_typing(prop, good, back, wrong, out_of_range):
    config = AgentConfig()
    setattr(config, prop, good)
    assert getattr(config, prop) == back
    with pytest.raises(TypeError):
        setattr(config, prop, wrong)
    assert getattr(config, prop) == back
    if out_of_range is not None:
        with pytest.raises(OverflowError):
            setattr(config, prop, out_of_range)
        assert getattr(config, prop) == back
    with pytest.raises(AttributeError):
        delattr(config, prop)


@pytest.mark.parametrize("prop", ["name", "temperature", "max_steps", "timeout_secs", "api_mode"])
def test_none_refused_where_not_optional(prop):
    config = AgentConfig()
    with pytest.raises(TypeError):
        setattr(config, prop, None)
    assert getattr(config, prop) == DEFAULTS[prop]


def test_none_unsets_optional_values():
    config = AgentConfig(max_tokens=5, reasoning_effort="low")
    config.max_tokens = None
    config.reasoning_effort = None
    assert (config.max_tokens, config.reasoning_effort) == (None, None)


def test_constructor_arguments():
    config = AgentConfig("a", "m", "http://x/v1", "k", "p", 0.25, 100, 5, "responses", "low")
    assert (config.name, config.model, config.base_url, config.api_key, config.system_prompt) == ("a", "m", "http://x/v1", "k", "p")
    assert (config.temperature, config.max_tokens, config.timeout_secs, config.api_mode) == (0.25, 100, 5, "responses")
    assert AgentConfig(temperature=None).temperature == F32_07
    with pytest.raises(TypeError):
        AgentConfig(max_steps=3)
    with pytest.raises(OverflowError):
        AgentConfig(max_tokens=-1)
    with pytest.raises(TypeError):
        type("Sub", (AgentConfig,), {})


def test_agent_copies_the_config(isolated_env):
    config = AgentConfig(name="first", max_tokens=7)
    agent = Agent.from_config(config)
    config.name = "second"
    config.max_tokens = None
    view = agent.config()
    assert (view["name"], view["max_tokens"]) == ("first", 7)
    assert list(view) == sorted(view)
    assert list(view) == ["api_key", "api_mode", "base_url", "max_tokens", "model", "name", "reasoning_effort",
                          "system_prompt", "temperature", "timeout_secs"]
    assert Agent.from_config(config).config()["name"] == "second"


@pytest.mark.parametrize("temperature", [math.nan, 1e39])
def test_config_view_refuses_non_finite_temperature(isolated_env, temperature):
    config = AgentConfig()
    config.temperature = temperature
    agent = Agent.from_config(config)
    with pytest.raises(RuntimeError, match="^Unable to convert temperature to JSON$"):
        agent.config()


def test_configuration_files_choose_the_api_mode(isolated_env):
    home, _ = isolated_env
    folder = home / ".kesh" / "conf"
    folder.mkdir(parents=True)
    (folder / "llm.toml").write_text('[llm.a]\nmodel = "special"\napi_mode = "responses"\n'
                                     '[llm.b]\nmodel = "other"\napi_mode = "chat"\nreasoning_effort = "high"\n')
    assert Agent.from_config(AgentConfig(model="special")).config()["api_mode"] == "responses"
    plain = Agent.from_config(AgentConfig(model="gpt-4")).config()
    assert (plain["api_mode"], plain["reasoning_effort"]) == ("chat", None)


def test_agent_has_no_constructor_and_create_needs_a_bus(isolated_env):
    with pytest.raises(TypeError):
        Agent()
    with pytest.raises(TypeError, match="_bus"):
        Agent.create(AgentConfig(), None)
    with pytest.raises(TypeError, match="config"):
        Agent.from_config({"name": "x"})
    assert velm_native.__all__.index("AgentConfig") < velm_native.__all__.index("Agent") < velm_native.__all__.index("PythonTool")


def test_circuit_breaker_settings_reach_the_agent(standin, make_agent):
    import asyncio

    async def scenario():
        fragile = make_agent(circuit_breaker_max_failures=1)
        standin.script({"status": 500, "json": {"error": {"message": "down"}}, "times": 10})
        with pytest.raises(RuntimeError, match="HTTP 500"):
            await fragile.react("p")
        sent = len(standin.requests())
        with pytest.raises(RuntimeError, match="Circuit breaker is open"):
            await fragile.react("q")
        assert len(standin.requests()) == sent

    asyncio.run(scenario())


def test_agent_method_table_and_signatures():
    table = [("from_config", "($cls, config)"), ("create", "($cls, config, _bus)"),
             ("add_remote_agent_tool", "($self, tool_name, endpoint, bus)"),
             ("add_python_tool", "($self, tool_name, server_endpoint, bus)"), ("react", "($self, task)"),
             ("run_simple", "($self, task)"), ("stream", "($self, task)"), ("config", "($self)"),
             ("rpc_client", "($self, endpoint, bus, *, timeout=None)"),
             ("as_callable_server", "($self, endpoint, bus, *, expose_shell=False, max_history_bytes=16777216)"),
             ("list_tools", "($self)"), ("register_skills_from_dir", "($self, dir_path)"),
             ("add_tool", "($self, tool)"), ("add_mcp_server", "($self, namespace, command, args)"),
             ("add_mcp_server_http", "($self, namespace, url)"), ("add_bash_tool", "($self, name, workspace_root)"),
             ("list_mcp_tools", "($self)"), ("list_mcp_resources", "($self, namespace)"), ("list_mcp_prompts", "($self)"),
             ("add_message", "($self, message)"), ("get_messages", "($self)"),
             ("save_message_log", "($self, path)"), ("restore_message_log", "($self, path)"),
             ("session_context", "($self)"), ("set_session_context", "($self, context)"),
             ("clear_session_context", "($self)"), ("session_state", "($self)"), ("save_session", "($self, path)"),
             ("restore_session", "($self, path)"), ("compact_message_log", "($self)"),
             ("register_hook", "($self, event, callback)"), ("register_plugin", "($self, plugin)")]
    assert [k for k in Agent.__dict__ if not k.startswith("_")] == [name for name, _ in table]
    for name, signature in table:
        assert getattr(Agent, name).__text_signature__ == signature, name
