"""Fresh interpreters for tests of process-wide state (logging, import side effects)."""
import atexit
import functools
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap

# Preloaded, it registers its exit handler before the module loads, so the handler runs after
# the module's static destructors: the process then lingers with them done. Native threads
# still at work when a program exits meet what those destructors freed, a window that opens
# only rarely without the pause.
LINGER_AFTER_STATIC_DESTRUCTORS_C = r"""
#include <stdlib.h>
#include <unistd.h>
static void linger(void) { usleep(300000); }
__attribute__((constructor)) static void register_linger(void) { atexit(linger); }
"""


@functools.cache
def linger_library() -> str:
    folder = tempfile.mkdtemp(prefix="linger-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    source, library = os.path.join(folder, "linger.c"), os.path.join(folder, "liblinger.so")
    pathlib.Path(source).write_text(LINGER_AFTER_STATIC_DESTRUCTORS_C)
    subprocess.run(["cc", "-shared", "-fPIC", "-o", library, source], check=True)
    return library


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
    with velm_native importable, HOME in cwd and a pause after its static destructors; the
    (exit status, end of stderr) of each that did not exit cleanly."""
    import velm_native

    preload = " ".join(filter(None, (os.environ.get("LD_PRELOAD"), linger_library())))
    env = {**os.environ, "HOME": str(cwd), "PYTHONPATH": os.path.dirname(velm_native.__file__), "LD_PRELOAD": preload}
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
