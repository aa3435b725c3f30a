"""The bus payload written and read by hand, for an eclipse-zenoh client speaking agent RPC."""
import struct

from bus_helpers import CODEC_EXAMPLES


def encode(text: str) -> bytes:
    """An archived string: up to 8 bytes inline, padded with 0xFF; longer ones followed by their
    length (tagged) and the offset back to their start."""
    raw = text.encode()
    if len(raw) <= 8:
        return raw + b"\xff" * (8 - len(raw))
    length = (len(raw) & 0x3F) | 0x80 | ((len(raw) >> 6) << 8)
    return raw + struct.pack("<Ii", length, -len(raw))


def decode(payload: bytes) -> str:
    if len(payload) == 8 and payload.endswith(b"\xff"):
        return payload.rstrip(b"\xff").decode()
    return payload[:-8].decode()


assert all(encode(text) == wire for text, wire in CODEC_EXAMPLES)
