"""The MCP test servers of tests/support, and how to wait for one to listen."""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "support"))

from mcp_launch import SERVERS, free_port, wait_listening  # noqa: E402,F401

SDK_SERVER = str(SERVERS / "sdk_server.py")
STUB = str(SERVERS / "scripted_stub.py")
