#!/usr/bin/env python3
"""Fails on coroutine pitfalls of GCC 12.

- A capturing lambda created inside a co_await expression: GCC 12 destroys such a temporary
  twice (a double free under load). Name the lambda in its own statement first.
- A braced temporary (`Type{...}`) inside a co_await expression: destroyed twice the same way.
  Build it in its own statement first. An error_code{} holds nothing to free and may stay.
- A capturing coroutine lambda called where it is written (`[&]() -> awaitable<T> {...}()`):
  the closure dies at the end of the statement while the coroutine still reads its captures.
  Name the lambda so it outlives the coroutine.
"""
import pathlib
import re
import sys

CAPTURING_LAMBDA = re.compile(r"\[\s*[^\]\s][^\]]*\]\s*(\(|\{|mutable)")
BRACED_TEMPORARY = re.compile(r"\b[A-Za-z_][\w:]*(?:<[^;{}()]*>)?\{")
EMPTY_ERROR_CODE = re.compile(r"\b(?:boost::system::)?error_code\{\}")


def co_await_statements(path: pathlib.Path):
    """(line, text from co_await to the end of its statement) of each co_await outside comments."""
    text = path.read_text(encoding="utf-8")
    for match in re.finditer(r"\bco_await\b", text):
        line_start = text.rfind("\n", 0, match.start()) + 1
        if text[line_start:match.start()].lstrip().startswith("//"):
            continue
        end = text.find(";", match.start())
        yield text.count("\n", 0, match.start()) + 1, text[match.start():end]


def offending_statements(path: pathlib.Path):
    for line, statement in co_await_statements(path):
        if CAPTURING_LAMBDA.search(statement):
            yield line


def braced_temporaries(path: pathlib.Path):
    for line, statement in co_await_statements(path):
        if BRACED_TEMPORARY.search(EMPTY_ERROR_CODE.sub("", statement)):
            yield line


COROUTINE_LAMBDA = re.compile(r"\[([^\]]*)\]\s*\([^)]*\)\s*(?:mutable\s*)?->\s*(?:boost::)?(?:asio::)?awaitable<")


def immediately_called_coroutine_lambdas(path: pathlib.Path):
    text = path.read_text(encoding="utf-8")
    for match in COROUTINE_LAMBDA.finditer(text):
        if not match.group(1).strip():
            continue
        depth, at = 0, text.find("{", match.end())
        while at < len(text):
            depth += {"{": 1, "}": -1}.get(text[at], 0)
            if depth == 0:
                break
            at += 1
        if text[at + 1:at + 3] == "()":
            yield text.count("\n", 0, match.start()) + 1


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    found = [
        f"{path.relative_to(root)}:{line}"
        for folder in ("src", "tests", "bench")
        for path in sorted((root / folder).rglob("*.[ch]pp"))
        for line in offending_statements(path)
    ]
    called = [
        f"{path.relative_to(root)}:{line}"
        for folder in ("src", "tests", "bench")
        for path in sorted((root / folder).rglob("*.[ch]pp"))
        for line in immediately_called_coroutine_lambdas(path)
    ]
    braced = [
        f"{path.relative_to(root)}:{line}"
        for folder in ("src", "tests", "bench")
        for path in sorted((root / folder).rglob("*.[ch]pp"))
        for line in braced_temporaries(path)
    ]
    for place in found:
        print(f"{place}: capturing lambda inside a co_await expression; name it first")
    for place in braced:
        print(f"{place}: braced temporary inside a co_await expression; build it in its own statement first")
    for place in called:
        print(f"{place}: capturing coroutine lambda called where it is written; name it first")
    return 1 if found or called or braced else 0


if __name__ == "__main__":
    sys.exit(main())
