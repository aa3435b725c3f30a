"""Scripted replies: what a test asks the stand-in to answer, and how to deliver it.

A reply is a dict:

    status      HTTP status, default 200
    headers     extra response header fields {name: value}; they replace defaults of the same name
    json        a JSON body, written compactly
    sse         server-sent events: a dict is one "data:" event holding its JSON (on the
                Responses endpoint preceded by "event: {type}"), a string one "data:" event as is
    text        a raw body (UTF-8)
    chunked     chunked transfer coding; default true for sse, else false (Content-Length)
    head_delay  seconds to wait before the head
    steps       how to deliver the body, in order, before the rest is sent:
                {"send": n} the next n bytes in one write; {"stall": s} send nothing for s seconds;
                {"wait": name} send nothing until the test releases name; {"trickle": s} send the
                rest one byte at a time, s seconds apart; {"reset": true} abort the connection
                with a TCP reset; {"close": true} close it cleanly; {"repeat": true} send the body
                over and over until the client goes away (an endless body)
    times       how many requests this reply answers, default 1

At most one of json, sse and text; none gives an empty body.
"""

from __future__ import annotations

import json
from dataclasses import dataclass, field
from typing import Any

_KEYS = {"status", "headers", "json", "sse", "text", "chunked", "head_delay", "steps", "times"}
_BODIES = ("json", "sse", "text")
_STEP_KINDS = {"send": int, "stall": (int, float), "wait": str, "trickle": (int, float), "reset": bool, "close": bool, "repeat": bool}


class ScriptError(ValueError):
    pass


@dataclass
class Reply:
    status: int
    headers: list[tuple[str, str]]
    body: bytes
    chunked: bool
    head_delay: float
    steps: list[tuple[str, Any]] = field(default_factory=list)


def _compact(value: Any) -> str:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def check_reply(spec: Any) -> None:
    """Raises ScriptError for a reply the stand-in could not serve."""
    if not isinstance(spec, dict):
        raise ScriptError(f"a reply is a JSON object, not {spec!r}")
    unknown = set(spec) - _KEYS
    if unknown:
        raise ScriptError(f"unknown reply keys: {sorted(unknown)}")
    if sum(key in spec for key in _BODIES) > 1:
        raise ScriptError("a reply has at most one of json, sse and text")
    if not isinstance(spec.get("status", 200), int):
        raise ScriptError("status must be an integer")
    if not isinstance(spec.get("times", 1), int) or spec.get("times", 1) < 1:
        raise ScriptError("times must be a positive integer")
    if not isinstance(spec.get("sse", []), list):
        raise ScriptError("sse must be a list of events")
    for step in spec.get("steps", []):
        if not isinstance(step, dict) or len(step) != 1:
            raise ScriptError(f"a step is an object with one key, not {step!r}")
        (kind, value), = step.items()
        if kind not in _STEP_KINDS or not isinstance(value, _STEP_KINDS[kind]):
            raise ScriptError(f"unknown step {step!r}")


def _sse_body(events: list[Any], named: bool) -> str:
    out = []
    for event in events:
        if isinstance(event, str):
            out.append(f"data: {event}\n\n")
        else:
            name = f"event: {event['type']}\n" if named and isinstance(event, dict) and "type" in event else ""
            out.append(f"{name}data: {_compact(event)}\n\n")
    return "".join(out)


def render(spec: dict, endpoint: str) -> Reply:
    """The reply for one request; endpoint is "chat" or "responses"."""
    if "json" in spec:
        body, content_type = _compact(spec["json"]), "application/json"
    elif "sse" in spec:
        body, content_type = _sse_body(spec["sse"], named=endpoint == "responses"), "text/event-stream"
    elif "text" in spec:
        body, content_type = spec["text"], "text/plain; charset=utf-8"
    else:
        body, content_type = "", "application/json"
    headers = {"content-type": ("Content-Type", content_type)}
    for name, value in spec.get("headers", {}).items():
        headers[name.lower()] = (name, str(value))
    return Reply(
        status=spec.get("status", 200),
        headers=list(headers.values()),
        body=body.encode(),
        chunked=spec.get("chunked", "sse" in spec),
        head_delay=float(spec.get("head_delay", 0)),
        steps=[next(iter(step.items())) for step in spec.get("steps", [])],
    )
