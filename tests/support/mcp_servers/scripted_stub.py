#!/usr/bin/env python3
"""A scripted MCP peer over stdio for byte-level cases.

argv[1] is a JSON list of turns. Each turn reads one line from stdin (appended to the file in
MCP_STUB_LOG when set), then writes its "send" items to stdout, each followed by "\n" unless it
is given as {"raw": text}. "{id}" and "{params}" in a text are replaced by the id and params of
the line read (null when it has none), "{prev_id}" and "{prev_params}" by those of the line
before it. {"bytes": n} writes a line of n bytes ("x" * (n - 1) and "\n"); with "newline": false
it writes n bytes of "y" and no line end. A turn with "wait": path reads nothing from stdin
until a line has been read from the FIFO at that path. After the last turn,
"then" says what happens: "exit" (the default), "hang" (keep reading, answer nothing),
"echo" (answer every request with its params as result) or "gather:N" (answer nothing until N
more requests have come, then answer those N in reverse order as "echo" does, and go on with
"echo").
"""
import json
import os
import sys


def main() -> None:
    turns = json.loads(sys.argv[1])
    then = sys.argv[2] if len(sys.argv) > 2 else "exit"
    log_path = os.environ.get("MCP_STUB_LOG")
    out = sys.stdout.buffer
    previous = {"id": "null", "params": "null"}
    for turn in turns:
        if "wait" in turn:
            with open(turn["wait"], "rb") as fifo:
                fifo.readline()
        line = sys.stdin.buffer.readline()
        if not line:
            return
        if log_path:
            with open(log_path, "ab") as log:
                log.write(line)
        try:
            message = json.loads(line)
            current = {"id": json.dumps(message.get("id")), "params": json.dumps(message.get("params"))}
        except ValueError:
            current = {"id": "null", "params": "null"}

        def fill(text: str) -> str:
            for name, value in (("prev_id", previous["id"]), ("prev_params", previous["params"]),
                                ("id", current["id"]), ("params", current["params"])):
                text = text.replace("{" + name + "}", value)
            return text
        for item in turn.get("send", []):
            if isinstance(item, dict) and "bytes" in item:
                if item.get("newline", True):
                    out.write(b"x" * (item["bytes"] - 1) + b"\n")
                else:
                    out.write(b"y" * item["bytes"])
            elif isinstance(item, dict):
                out.write(fill(item["raw"]).encode())
            else:
                out.write(fill(item).encode() + b"\n")
        out.flush()
        previous = current
    if then == "exit":
        return
    gathering = int(then.split(":")[1]) if then.startswith("gather:") else 0
    held = []
    for line in sys.stdin.buffer:
        if log_path:
            with open(log_path, "ab") as log:
                log.write(line)
        if then == "hang":
            continue
        message = json.loads(line)
        if "id" not in message or "method" not in message:
            continue
        held.append(message)
        if len(held) < gathering:
            continue
        gathering = 0
        for request in reversed(held):
            reply = {"jsonrpc": "2.0", "id": request["id"], "result": request.get("params") or {}}
            out.write(json.dumps(reply).encode() + b"\n")
        out.flush()
        held = []


if __name__ == "__main__":
    main()
