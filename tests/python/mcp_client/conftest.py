import subprocess
import sys

import pytest

from mcp_servers import SDK_SERVER, free_port, wait_listening


@pytest.fixture(params=["http-json", "http-sse"])
def http_server(request):
    """The SDK server over streamable HTTP, replying with JSON or with event streams; its URL."""
    port = free_port()
    process = subprocess.Popen([sys.executable, SDK_SERVER, request.param, str(port)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_listening(port, process)
        yield request.param, f"http://127.0.0.1:{port}/mcp/"
    finally:
        process.kill()
        process.wait()
