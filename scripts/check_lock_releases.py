#!/usr/bin/env python3
"""Fails where the binding code gives up the interpreter lock other than through ReleasedLock.

Finalisation ends a native thread that takes the lock back (a callback that outlasted the wait
at exit) by an unwind; a releaser whose lock comes back in a noexcept destructor, as
py::gil_scoped_release's does, turns that unwind into an abort of the process. ReleasedLock
(src/velm/released_lock.hpp) is the one releaser built for it, so every other is refused.
"""
import pathlib
import re
import sys

UNSAFE_RELEASERS = re.compile(
    r"\b(gil_scoped_release|PyEval_SaveThread|PyEval_RestoreThread|PyEval_ReleaseThread|PyEval_AcquireThread"
    r"|PyEval_ReleaseLock|PyEval_AcquireLock|Py_BEGIN_ALLOW_THREADS|Py_END_ALLOW_THREADS|Py_UNBLOCK_THREADS"
    r"|Py_BLOCK_THREADS)\b"
)
SAFE_FORM = pathlib.Path("src/velm/released_lock.hpp")


def code_of(line: str) -> str:
    """The line without a trailing // comment (string literals here hold no //)."""
    return line.split("//", 1)[0]


def unsafe_releases(root: pathlib.Path):
    for path in sorted((root / "src" / "velm").rglob("*.[ch]pp")):
        relative = path.relative_to(root)
        if relative == SAFE_FORM:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
            found = UNSAFE_RELEASERS.search(code_of(line))
            if found:
                yield f"{relative}:{number}: {found.group(1)} gives up the interpreter lock; use ReleasedLock"


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    found = list(unsafe_releases(root))
    for place in found:
        print(place)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
