#!/usr/bin/env python3
"""Fails when a capturing lambda is created inside a co_await expression.

GCC 12 destroys such a temporary twice (a double free under load); name the lambda in its own
statement first, then co_await the call that takes it.
"""
import pathlib
import re
import sys

CAPTURING_LAMBDA = re.compile(r"\[\s*[^\]\s][^\]]*\]\s*(\(|\{|mutable)")


def offending_statements(path: pathlib.Path):
    text = path.read_text(encoding="utf-8")
    for match in re.finditer(r"\bco_await\b", text):
        line_start = text.rfind("\n", 0, match.start()) + 1
        if text[line_start:match.start()].lstrip().startswith("//"):
            continue
        end = text.find(";", match.start())
        if CAPTURING_LAMBDA.search(text[match.start():end]):
            yield text.count("\n", 0, match.start()) + 1


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    found = [
        f"{path.relative_to(root)}:{line}"
        for folder in ("src", "tests", "bench")
        for path in sorted((root / folder).rglob("*.[ch]pp"))
        for line in offending_statements(path)
    ]
    for place in found:
        print(f"{place}: capturing lambda inside a co_await expression; name it first")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
