"""Agents served on the bus, across processes. Like the bus tests these run in a private
network namespace (entered before any thread exists, and inherited by the child processes)
where only loopback is up, since Zenoh's multicast scouting cannot be turned off."""
import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
sys.path.insert(0, str(HERE.parent / "bus"))

from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401
from private_network import enter_private_network  # noqa: E402

_ISOLATION_FAILURE = enter_private_network()
PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


def pytest_collection_modifyitems(config, items):
    if _ISOLATION_FAILURE is None:
        return
    reason = f"served-agent tests need a private network namespace ({_ISOLATION_FAILURE})"
    for item in items:
        if str(item.fspath).startswith(str(HERE)):
            item.add_marker(pytest.mark.skip(reason=reason))


@pytest.fixture
def standin(llm_standin, isolated_env, monkeypatch):
    """The stand-in service, with HOME and the working directory in temporary folders."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return llm_standin
