#!/usr/bin/env python3
"""Fails where a binding hands Python a coroutine that does not own what it reads.

A task that a binding starts (to_asyncio, result_to_asyncio, co_spawn in src/velm) first runs
on the runtime after the call has returned, when Python may already have dropped the object
the call was made on. So the task must be a free (or static) coroutine whose own parameters
hold what it reads: the shared owner or copies.

- A member coroutine (`self.client->invoke_rpc(...)`) reads `this` only once it runs: refused.
- A coroutine of the same file that takes a reference, a pointer or a view: refused.
"""
import pathlib
import re
import sys

STARTERS = re.compile(r"\b(result_to_asyncio|to_asyncio|co_spawn)\s*\(")
BORROWING_PARAMETER = re.compile(r"(?<![&])&(?!&)|\*|\bstring_view\b|\bspan\s*<")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


def without_comments(text: str) -> str:
    """The text with // comments (not a URL's //) blanked, so offsets and line numbers stay."""
    return re.sub(r"(?<!:)//[^\n]*", lambda m: " " * len(m.group(0)), text)


def closing(text: str, at: int) -> int:
    """The offset of the parenthesis that closes the one at `at`."""
    depth = 0
    for offset in range(at, len(text)):
        depth += {"(": 1, ")": -1}.get(text[offset], 0)
        if depth == 0:
            return offset
    return len(text)


def top_level_split(text: str) -> list[str]:
    """The comma-separated parts of an argument list, brackets and lambdas kept whole."""
    parts, depth, start = [], 0, 0
    for offset, char in enumerate(text):
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(text[start:offset].strip())
            start = offset + 1
    parts.append(text[start:].strip())
    return [part for part in parts if part]


def unwrapped(expression: str) -> str:
    """The expression without std::move around it."""
    while True:
        moved = re.fullmatch(r"std::move\((.*)\)", expression, re.S)
        if not moved:
            return expression.strip()
        expression = moved.group(1).strip()


def callee(expression: str) -> str | None:
    """What the expression calls, when it is a call."""
    paren = expression.find("(")
    if paren <= 0 or closing(expression, paren) != len(expression) - 1:
        return None
    return expression[:paren].strip()


def initializer(text: str, name: str, before: int) -> str | None:
    """The expression a local was last given before the offset, if it was given one here."""
    found = None
    for match in re.finditer(rf"\b{re.escape(name)}\s*=\s*([^;]*);", text[:before]):
        found = match.group(1).strip()
    return found


def parameters_of(text: str, name: str) -> str | None:
    """The parameter list of the function of that name defined in the text."""
    for match in re.finditer(rf"\b{re.escape(name)}\s*\(", text):
        paren = match.end() - 1
        end = closing(text, paren)
        if not is_call(text[:match.start()]) and text[end + 1:].lstrip().startswith("{"):
            return text[paren + 1:end]
    return None


def is_call(before: str) -> bool:
    """Whether the name that follows is called rather than declared (`py::object to_asyncio(`)."""
    before = re.sub(r"(?:\w+::)+$", "", before.rstrip()).rstrip()
    return before.endswith("return") or before[-1:] in tuple("(,={};:?")


def task_of(starter: str, arguments: list[str]) -> str | None:
    if starter == "co_spawn" or (starter == "to_asyncio" and len(arguments) == 3):
        return arguments[1] if len(arguments) > 1 else None
    return arguments[0] if arguments else None


def faults(text: str, at: int, task: str):
    expression = unwrapped(task)
    if IDENTIFIER.fullmatch(expression):
        given = initializer(text, expression, at)
        if given is None:
            return  # a parameter: its maker is checked where it is made
        expression = unwrapped(given)
    called = callee(expression)
    if called is None:
        return
    if "." in called or "->" in called:
        yield f"{called} is a member coroutine of an object the task does not keep; hand over a free coroutine " \
              "that takes the owner (shared_ptr) or copies"
        return
    parameters = parameters_of(text, called.split("::")[-1])
    if parameters is None:
        return
    for parameter in top_level_split(parameters):
        if BORROWING_PARAMETER.search(parameter):
            yield f"{called} takes `{parameter}`, which the task does not own; take the owner or a copy"


def binding_faults(path: pathlib.Path):
    text = without_comments(path.read_text(encoding="utf-8"))
    for match in STARTERS.finditer(text):
        if not is_call(text[:match.start()]):
            continue
        paren = match.end() - 1
        arguments = top_level_split(text[paren + 1:closing(text, paren)])
        task = task_of(match.group(1), arguments)
        if task is None:
            continue
        line = text.count("\n", 0, match.start()) + 1
        for fault in faults(text, match.start(), task):
            yield line, fault


def main(argv: list[str]) -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    paths = [pathlib.Path(arg).resolve() for arg in argv] or sorted((root / "src" / "velm").rglob("*.[ch]pp"))
    found = [
        f"{path.relative_to(root) if path.is_relative_to(root) else path}:{line}: {fault}"
        for path in paths
        for line, fault in binding_faults(path)
    ]
    for place in found:
        print(place)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
