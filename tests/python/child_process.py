"""Fresh interpreters for tests of process-wide state (logging, import side effects)."""
import os
import pathlib
import subprocess
import sys
import textwrap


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
