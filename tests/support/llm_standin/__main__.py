"""The stand-in as a process, for tests in other languages.

    python3 -m llm_standin

prints one JSON line {"http_port", "https_port", "proxy_port", "ca_file"}, then reads one JSON
command per line on standard input and answers each with one JSON line on standard output:

    {"op": "script", "replies": [...]}                      -> {"ok": true}
    {"op": "release", "name": "..."}                        -> {"ok": true}
    {"op": "reset"}                                         -> {"ok": true}
    {"op": "requests"}                                      -> {"ok": true, "requests": [...]}
    {"op": "proxy_log"}                                     -> {"ok": true, "entries": [...]}
    {"op": "wait_requests", "count": n, "timeout": s}       -> {"ok": reached}
    {"op": "wait_outcome", "outcome": o, "count": n, "timeout": s} -> {"ok": reached}

A failed command answers {"ok": false, "error": "..."}. The process ends when standard input closes.
"""

from __future__ import annotations

import json
import sys

from .replies import ScriptError
from .running import RunningStandIn


def _handle(standin: RunningStandIn, command: dict) -> dict:
    op = command.get("op")
    if op == "script":
        standin.script(*command["replies"])
        return {"ok": True}
    if op == "release":
        standin.release(command["name"])
        return {"ok": True}
    if op == "reset":
        standin.reset()
        return {"ok": True}
    if op == "requests":
        return {"ok": True, "requests": standin.requests()}
    if op == "proxy_log":
        return {"ok": True, "entries": standin.proxy_log()}
    if op == "wait_requests":
        return {"ok": standin.wait_for_requests(command["count"], command.get("timeout", 10.0))}
    if op == "wait_outcome":
        return {"ok": standin.wait_for_outcome(command["outcome"], command.get("count", 1), command.get("timeout", 10.0))}
    return {"ok": False, "error": f"unknown op {op!r}"}


def main() -> None:
    with RunningStandIn() as standin:
        ports = standin.ports
        print(json.dumps({"http_port": ports["http"], "https_port": ports["https"],
                          "proxy_port": ports["proxy"], "ca_file": standin.ca_file}), flush=True)
        for line in sys.stdin:
            if not line.strip():
                continue
            try:
                answer = _handle(standin, json.loads(line))
            except (ScriptError, KeyError, TypeError, ValueError) as e:
                answer = {"ok": False, "error": f"{type(e).__name__}: {e}"}
            print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
