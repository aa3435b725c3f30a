"""pytest fixtures for the stand-in. Put tests/support on sys.path and import the fixture
into the test module (or a conftest.py):

    from llm_standin.pytest_plugin import llm_standin  # noqa: F401
"""

from __future__ import annotations

import pytest

from .running import RunningStandIn


@pytest.fixture
def llm_standin():
    """A fresh stand-in service (HTTP, HTTPS with a test CA, and a proxy) for one test."""
    with RunningStandIn() as standin:
        yield standin
