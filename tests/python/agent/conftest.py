import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "support"))

from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


@pytest.fixture
def standin(llm_standin, isolated_env, monkeypatch):
    """The stand-in service, with HOME and the working directory in temporary folders."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return llm_standin


@pytest.fixture
def make_agent(standin):
    import velm_native

    def make(**settings):
        config = velm_native.AgentConfig(model="gpt-4o", base_url=standin.http_base, api_key="sk-test")
        for name, value in settings.items():
            setattr(config, name, value)
        return velm_native.Agent.from_config(config)

    return make


def sent_messages(standin, index=-1):
    """The messages of one request the stand-in received."""
    return standin.requests()[index]["json"]["messages"]
