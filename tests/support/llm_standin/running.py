"""The stand-in on an event loop of its own, in a background thread, with a blocking API that
tests call from any thread."""

from __future__ import annotations

import asyncio
import pathlib
import tempfile
import threading
from typing import Any, Callable

from .certs import make_test_pki
from .server import StandIn

_CALL_TIMEOUT = 30.0


async def _cancel_other_tasks() -> None:
    """Ends open connections while the loop still runs, so they close cleanly."""
    tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


class RunningStandIn:
    """Use as a context manager: the service runs inside the with block."""

    def __init__(self, *, with_proxy: bool = True) -> None:
        self._with_proxy = with_proxy
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="llm-standin", daemon=True)
        self._tmp = tempfile.TemporaryDirectory(prefix="llm-standin-")
        self._service: StandIn | None = None

    def __enter__(self) -> "RunningStandIn":
        self._thread.start()
        pki = make_test_pki(pathlib.Path(self._tmp.name))
        self._service = StandIn(pki, with_proxy=self._with_proxy)
        self._call(self._service.start())
        return self

    def __exit__(self, *exc) -> None:
        try:
            self._call(self._service.close())
            self._call(_cancel_other_tasks())
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(timeout=_CALL_TIMEOUT)
            self._loop.close()
            self._tmp.cleanup()

    def _call(self, coro, timeout: float = _CALL_TIMEOUT):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def _run(self, fn: Callable[[], Any]):
        async def call():
            return fn()
        return self._call(call())

    # --- addresses ---

    @property
    def ports(self) -> dict[str, int]:
        return dict(self._service.ports)

    @property
    def http_base(self) -> str:
        return f"http://127.0.0.1:{self._service.ports['http']}/v1"

    @property
    def https_base(self) -> str:
        return f"https://127.0.0.1:{self._service.ports['https']}/v1"

    @property
    def proxy_url(self) -> str:
        return f"http://127.0.0.1:{self._service.ports['proxy']}"

    @property
    def ca_file(self) -> str:
        return str(self._service.pki.ca_file)

    # --- control ---

    def script(self, *replies: dict) -> None:
        """Queues replies (see replies.py) for the next requests, in order."""
        self._run(lambda: self._service.script(list(replies)))

    def release(self, name: str) -> None:
        """Lets replies waiting on {"wait": name} go on."""
        self._run(lambda: self._service.release(name))

    def reset(self) -> None:
        self._run(self._service.reset)

    def requests(self) -> list[dict]:
        """Every request received so far: method, path, target, headers, body, json, tls, outcome."""
        return self._run(lambda: [dict(r) for r in self._service.records])

    def proxy_log(self) -> list[dict]:
        return self._run(lambda: [dict(e) for e in self._service.proxy_log])

    def wait_for_requests(self, count: int, timeout: float = 10.0) -> bool:
        return self._call(self._service.wait_until(lambda records: len(records) >= count, timeout), timeout + 5)

    def wait_for_ended(self, count: int = 1, timeout: float = 10.0) -> bool:
        """Waits until count replies have ended, whatever their outcome."""
        test = lambda records: sum(r["outcome"] != "pending" for r in records) >= count  # noqa: E731
        return self._call(self._service.wait_until(test, timeout), timeout + 5)

    def wait_for_outcome(self, outcome: str, count: int = 1, timeout: float = 10.0) -> bool:
        """Waits until count replies ended with outcome: complete, client_gone, reset or closed."""
        test = lambda records: sum(r["outcome"] == outcome for r in records) >= count  # noqa: E731
        return self._call(self._service.wait_until(test, timeout), timeout + 5)
