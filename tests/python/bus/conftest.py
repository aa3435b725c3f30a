"""Bus tests run in a private network namespace of their own.

Zenoh peers and routers scout by multicast and the bus configuration cannot turn that off,
so these tests move the test process, before any thread exists, into a network namespace
where only the loopback interface is up. Where no namespace can be made, the bus tests are
skipped.
"""

import os
import pathlib
import sys

import pytest

from private_network import enter_private_network

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

_ISOLATION_FAILURE = enter_private_network()


def pytest_collection_modifyitems(config, items):
    if _ISOLATION_FAILURE is None:
        return
    reason = f"bus tests need a private network namespace so Zenoh's scouting stays off the network ({_ISOLATION_FAILURE})"
    here = os.path.dirname(__file__)
    for item in items:
        if str(item.fspath).startswith(here):
            item.add_marker(pytest.mark.skip(reason=reason))


@pytest.fixture(autouse=True)
def _temporary_home_and_directory(tmp_path, monkeypatch):
    """Bus.create without a config reads configuration files from HOME and the working folder."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(tmp_path)
