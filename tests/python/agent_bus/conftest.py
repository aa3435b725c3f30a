import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "support"))
sys.path.insert(0, str(HERE.parent / "bus"))

from llm_standin.pytest_plugin import llm_standin  # noqa: E402,F401

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


@pytest.fixture
def standin(llm_standin, isolated_env, monkeypatch):
    """The stand-in service, with HOME and the working directory in temporary folders."""
    for name in PROXY_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    return llm_standin
