"""Plain Python handlers of Queryable and Callable run on threads of their own, never on the
runtime's workers: handlers that block leave every other native task free."""
import asyncio
import os
import time

import pytest
import velm_native

from blocking_gate import Gate
from serving_helpers import on_bus

# More blocked handlers than the runtime has workers (one per core, at least two).
BLOCKED = max(2, os.cpu_count() or 1) + 2


@pytest.mark.parametrize("serving, how", [("Queryable", "run"), ("Queryable", "run_json"), ("Callable", "run"),
                                          ("Callable", "run_json")])
def test_blocked_handlers_leave_native_tasks_free(serving, how):
    gate = Gate()

    def handler(value):
        gate.wait()
        return value

    async def body(bus):
        # A queryable answers one query at a time: one blocked handler each.
        served = []
        for i in range(BLOCKED):
            server = await getattr(velm_native, serving).create(bus, f"blocked/{i}")
            await getattr(server, how)(handler)
            served.append(server)
        queries = [await velm_native.Query.create(bus, f"blocked/{i}") for i in range(BLOCKED)]
        asked = [asyncio.ensure_future(q.query_text_timeout_ms('"x"', 30000)) for q in queries]
        try:
            running = await asyncio.to_thread(gate.arrivals, BLOCKED)
            began = time.monotonic()
            await asyncio.wait_for(velm_native.Query.create(bus, "elsewhere"), 5)
            took = time.monotonic() - began
        finally:
            gate.open()
        assert running == BLOCKED, "every handler runs at once"
        assert took < 1.0, "a native call beside blocked handlers is answered at once"
        assert await asyncio.gather(*asked) == ['"x"'] * BLOCKED

    on_bus(body)
