"""An eclipse-zenoh peer for the tool-run interop test. It listens on the loopback port it is
given, prints every tool-run event of the agent as "event <text>", and on the line
"cancel <id>" publishes a cancellation for that call; "quit" ends it."""

import json
import sys
import threading

import zenoh


def encode(text: str) -> bytes:
    """The bus payload: an archived string (see the bus codec)."""
    data = text.encode()
    if len(data) <= 8:
        return data + b"\xff" * (8 - len(data))
    n = len(data)
    field = 0x80 | (n & 0x3F) | (n >> 6) << 8
    return data + field.to_bytes(4, "little") + ((-n) & 0xFFFFFFFF).to_bytes(4, "little")


def decode(payload: bytes) -> str:
    root = payload[-8:]
    if root[0] & 0xC0 != 0x80:
        return root.split(b"\xff", 1)[0].decode()
    field = int.from_bytes(root[:4], "little")
    n = ((field >> 2) & ~0x3F) | (field & 0x3F)
    return payload[: len(payload) - 8][-n:].decode() if n else ""


def main() -> None:
    port, agent = sys.argv[1], sys.argv[2]
    config = zenoh.Config()
    config.insert_json5("mode", '"peer"')
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", json.dumps([f"tcp/127.0.0.1:{port}"]))
    session = zenoh.open(config)
    printing = threading.Lock()

    def say(line: str) -> None:
        with printing:
            print(line, flush=True)

    events = session.declare_subscriber(f"agent/{agent}/tool/events", lambda s: say("event " + decode(bytes(s.payload.to_bytes()))))
    say("ready")
    for line in sys.stdin:
        command, _, argument = line.strip().partition(" ")
        if command == "cancel":
            session.put(f"agent/{agent}/tool/cancel", encode(json.dumps({"call_id": argument})))
        elif command == "quit":
            break
    events.undeclare()
    session.close()


if __name__ == "__main__":
    main()
