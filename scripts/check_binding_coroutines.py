#!/usr/bin/env python3
"""Fails where a binding hands Python a coroutine that does not own what it reads.

A task that a binding starts (to_asyncio, result_to_asyncio, co_spawn in src/velm) first runs
on the runtime after the call has returned, when Python may already have dropped the object
the call was made on. So the task must be a free (or static) coroutine whose own parameters
hold what it reads: the shared owner or copies.

- A member coroutine (`self.client->invoke_rpc(...)`) reads `this` only once it runs: refused,
  in either branch of a conditional as well.
- A coroutine lambda with captures: they live in its closure, a temporary (or a local of the
  binding) that is gone when the task first runs: refused.
- A coroutine of the same file, or a lambda, that takes a reference, a pointer or a view: refused.
"""
import pathlib
import re
import sys

STARTERS = re.compile(r"\b(result_to_asyncio|to_asyncio|co_spawn)\s*\(")
BORROWING_PARAMETER = re.compile(r"(?<![&])&(?!&)|\*|\bstring_view\b|\bspan\s*<")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")


COMMENT_OR_LITERAL = re.compile(r"""//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])'""", re.S)


def blanked(match: re.Match) -> str:
    """Comments become blanks; literals keep their quotes around blanks, so that brackets in
    them count for nothing."""
    text = match.group(0)
    inner = re.sub(r"[^\n]", " ", text)
    return inner if text.startswith("/") else text[0] + inner[1:-1] + text[-1]


def without_comments(text: str) -> str:
    """The text with comments and the insides of literals blanked; offsets and lines stay."""
    return COMMENT_OR_LITERAL.sub(blanked, text)


def closing(text: str, at: int) -> int:
    """The offset of the bracket that closes the one at `at`."""
    depth = 0
    for offset in range(at, len(text)):
        char = text[offset]
        depth += 1 if char in "([{" else -1 if char in ")]}" else 0
        if depth == 0:
            return offset
    return len(text)


def opening(text: str, at: int) -> int:
    """The offset of the bracket that opens the one that closes at `at`."""
    depth = 0
    for offset in range(at, -1, -1):
        char = text[offset]
        depth += 1 if char in ")]}" else -1 if char in "([{" else 0
        if depth == 0:
            return offset
    return -1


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


def parenthesised(expression: str) -> str:
    """The expression without parentheses around the whole of it."""
    while expression.startswith("(") and closing(expression, 0) == len(expression) - 1:
        expression = expression[1:-1].strip()
    return expression


def top_level_find(text: str, wanted: str, start: int = 0) -> int:
    """The offset of the first of the `wanted` characters outside brackets (a `::` is no `:`),
    or -1."""
    depth = 0
    for offset in range(start, len(text)):
        char = text[offset]
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
        elif depth == 0 and char in wanted and not (char == ":" and "::" in text[offset - 1:offset + 2]):
            return offset
    return -1


def branches(expression: str) -> list[str]:
    """The expressions a conditional may give, or the expression itself."""
    expression = parenthesised(expression)
    question = top_level_find(expression, "?")
    if question < 0:
        return [expression]
    # The `:` of this conditional follows those of the conditionals nested in its first branch.
    colon, open_questions = question, 1
    while open_questions:
        colon = top_level_find(expression, "?:", colon + 1)
        if colon < 0:
            return [expression]
        open_questions += 1 if expression[colon] == "?" else -1
    return branches(expression[question + 1:colon]) + branches(expression[colon + 1:])


def callee(expression: str) -> str | None:
    """What the expression calls, when it is a call."""
    if not expression.endswith(")"):
        return None
    paren = opening(expression, len(expression) - 1)
    called = expression[:paren].strip()
    return called if paren > 0 and called and called[-1] not in "([{,=?:" else None


FUNCTION_HEAD_END = re.compile(r"\)\s*(?:(?:const|mutable|noexcept|override)\s*)*(?:->[^;{}]*)?$")
NOT_A_FUNCTION = re.compile(r"\b(?:if|for|while|switch|catch)\s*$")


def body_start(text: str, at: int) -> int:
    """The offset just inside the innermost function or lambda body around `at` (0 if none)."""
    depth = 0
    for offset in range(at - 1, -1, -1):
        char = text[offset]
        if char in ")]}":
            depth += 1
        elif char in "([{":
            if depth:
                depth -= 1
                continue
            head = text[:offset].rstrip()
            if char == "{" and FUNCTION_HEAD_END.search(head):
                paren = opening(head, head.rfind(")"))
                if not NOT_A_FUNCTION.search(head[:paren]):
                    return offset + 1
    return 0


def initializer(text: str, name: str, before: int) -> str | None:
    """The expression a local of the function around the offset was last given before it
    (`= value;` or `{value}`), if it was given one there."""
    found = None
    start = body_start(text, before)
    for match in re.finditer(rf"\b{re.escape(name)}\s*(=(?!=)|{{)", text[start:before]):
        match_end = start + match.end()
        if match.group(1) == "{":
            found = text[match_end:closing(text, match_end - 1)].strip()
        else:
            end = top_level_find(text, ";", match_end)
            found = text[match_end:end].strip() if end >= 0 else None
    return found


def lambda_parts(expression: str) -> tuple[str, str] | None:
    """The captures and the parameters of a lambda expression, when it is one."""
    if not expression.startswith("["):
        return None
    captures_end = closing(expression, 0)
    rest = expression[captures_end + 1:].lstrip()
    parameters = rest[1:closing(rest, 0)] if rest.startswith("(") else ""
    return expression[1:captures_end].strip(), parameters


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


def borrowing_faults(called: str, parameters: str):
    for parameter in top_level_split(parameters):
        if BORROWING_PARAMETER.search(parameter):
            yield f"{called} takes `{parameter}`, which the task does not own; take the owner or a copy"


def lambda_faults(parts: tuple[str, str]):
    captures, parameters = parts
    if captures:
        yield f"a coroutine lambda keeps [{captures}] in its closure, which is gone when the task first runs; " \
              "hand over a free coroutine that takes the owner (shared_ptr) or copies"
    yield from borrowing_faults("a coroutine lambda", parameters)


def call_faults(text: str, at: int, expression: str):
    called = callee(expression)
    if called is None:
        return
    parts = lambda_parts(called)
    if parts is None and IDENTIFIER.fullmatch(called):
        given = initializer(text, called, at)  # a lambda kept in a local, say
        parts = lambda_parts(given) if given else None
    if parts is not None:
        yield from lambda_faults(parts)
        return
    if "." in called or "->" in called:
        yield f"{called} is a member coroutine of an object the task does not keep; hand over a free coroutine " \
              "that takes the owner (shared_ptr) or copies"
        return
    parameters = parameters_of(text, called.split("::")[-1])
    if parameters is not None:
        yield from borrowing_faults(called, parameters)


def faults(text: str, at: int, task: str):
    expression = unwrapped(task)
    if IDENTIFIER.fullmatch(expression):
        given = initializer(text, expression, at)
        if given is None:
            return  # a parameter: its maker is checked where it is made
        expression = unwrapped(given)
    for branch in branches(expression):
        yield from call_faults(text, at, unwrapped(branch))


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
