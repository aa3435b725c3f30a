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


def exit_failures(code: str, *, cwd: pathlib.Path, args: tuple = (), copies: int = 24, timeout: float = 60) -> list:
    """Runs copies of code side by side (with args as sys.argv[1:]), each in a fresh interpreter
    with velm_native importable and HOME in cwd; the (exit status, end of stderr) of each that
    did not exit cleanly."""
    import velm_native

    env = {**os.environ, "HOME": str(cwd), "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    children = [
        subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], env=env, cwd=cwd,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for _ in range(copies)
    ]
    failures = []
    for child in children:
        _, err = child.communicate(timeout=timeout)
        if child.returncode != 0:
            failures.append((child.returncode, err[-300:]))
    return failures
