"""The bus payload written and read by hand, for an eclipse-zenoh client speaking agent RPC."""
from bus_helpers import CODEC_EXAMPLES, encode


def decode(payload: bytes) -> str:
    if len(payload) == 8 and payload.endswith(b"\xff"):
        return payload.rstrip(b"\xff").decode()
    return payload[:-8].decode()


assert all(encode(text) == wire for text, wire in CODEC_EXAMPLES)
