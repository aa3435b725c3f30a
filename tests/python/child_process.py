"""Fresh interpreters for tests of process-wide state (logging, import side effects)."""
import atexit
import concurrent.futures
import functools
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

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


# For a child program's handler: keeps the wait at exit open. Once the program is exiting (its
# main thread has ended) it writes "exiting" in folder, then waits at most 1.5 s for the file
# named done to appear there. `holding` is set when it starts.
HOLD_THE_EXIT_WAIT = textwrap.dedent(
    """
    import os, threading, time
    holding = threading.Event()

    def hold_the_exit_wait(folder, done):
        holding.set()
        give_up = time.monotonic() + 30
        while threading.main_thread().is_alive() and time.monotonic() < give_up:
            time.sleep(0.005)
        open(os.path.join(folder, "exiting"), "w").close()
        give_up = time.monotonic() + 1.5
        while not os.path.exists(os.path.join(folder, done)) and time.monotonic() < give_up:
            time.sleep(0.005)
        return "done"
    """
)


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


def start_python(code: str, *, cwd: pathlib.Path, args: tuple = (), stderr=subprocess.PIPE) -> subprocess.Popen:
    """Starts code (args as sys.argv[1:]) in a fresh interpreter with velm_native importable, HOME
    in cwd and a pause after its static destructors."""
    import velm_native

    preload = " ".join(filter(None, (os.environ.get("LD_PRELOAD"), linger_library())))
    env = {**os.environ, "HOME": str(cwd), "PYTHONPATH": os.path.dirname(velm_native.__file__), "LD_PRELOAD": preload}
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code), *args], env=env, cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=stderr, text=True)


def exit_failures(code: str, *, cwd: pathlib.Path, args: tuple = (), copies: int = 24, side_by_side: int | None = None,
                  status: int = 0, timeout: float = 60) -> list:
    """Runs copies of code with start_python, side_by_side at a time (all at once by default); the
    (exit status, end of stderr) of each that did not exit with status."""

    def run_one(_):
        child = start_python(code, cwd=cwd, args=args)
        _, err = child.communicate(timeout=timeout)
        return child.returncode, err[-300:]

    with concurrent.futures.ThreadPoolExecutor(side_by_side or copies) as pool:
        return [(returncode, err) for returncode, err in pool.map(run_one, range(copies)) if returncode != status]


def wait_for_file(path: pathlib.Path, child: subprocess.Popen, timeout: float = 30) -> None:
    """Waits until path exists, while child runs."""
    give_up = time.monotonic() + timeout
    while not path.exists():
        assert child.poll() is None, child.communicate()[1]
        assert time.monotonic() < give_up, f"{path.name} never came"
        time.sleep(0.005)


def gone_within(pid: int, limit: float) -> bool:
    """Whether the process has ended (a zombie counts as ended) within limit seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.02)
    return False


def kill_all(program: subprocess.Popen, pids) -> None:
    """Kills program and whichever of the processes pids is left (a test's clean-up)."""
    program.kill()
    program.wait()
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
