import os
import pathlib
import subprocess
import sys
import textwrap

import pytest


@pytest.fixture
def isolated_env(tmp_path, monkeypatch):
    """A temporary HOME and working directory, and no log-level variables."""
    home = tmp_path / "home"
    work = tmp_path / "work"
    home.mkdir()
    work.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    for name in ("SPDLOG_LEVEL", "KESH_LOG"):
        monkeypatch.delenv(name, raising=False)
    return home, work


def run_python(code: str, *, cwd: pathlib.Path, env: dict | None = None, timeout: float = 60) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter (for process-wide state such as logging)."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        cwd=cwd,
        env={**os.environ, **(env or {})},
        capture_output=True,
        text=True,
        timeout=timeout,
    )
