"""A served agent's tool call whose caller stopped waiting keeps its thread until the tool returns,
and its place in the agent's bound until then: waves of such calls never hold more threads than
that bound, further calls are answered busy, and a plain queryable in the same process goes on
answering. Once the tools return, the agent answers again."""
import asyncio
import json

import velm_native

from blocking_gate import Gate
from serving_helpers import on_bus, serve

ENDPOINT = "agents/cut-calls"
HELD_BOUND = 256  # queries a served agent holds at once
FILLING_WAVES = 20  # at most, to get every place taken by a tool that runs on
WAVES = 5  # then, past the 1,024 threads Python callbacks may hold if each cut call kept one
CALL_TIMEOUT_MS = 1000
SPARE_THREADS = 16  # that a wave may start besides those of the tools
BUSY = f"Query error: server busy: {HELD_BOUND} queries waiting"
CUT = '{"ok":false,"result":null,"error":"the caller\'s time-out passed"}'


def thread_count() -> int:
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


def tool(name, callback):
    return velm_native.PythonTool(name, f"The {name} tool", "", "{}", callback)


async def wave(queries, tool_name="slow"):
    """One call of the tool from each querier at once, each cut at CALL_TIMEOUT_MS; what each heard."""
    request = json.dumps({"method": "tool/call", "tool_name": tool_name, "args": {}, "timeout_ms": CALL_TIMEOUT_MS})

    async def call(query):
        try:
            return await query.query_text_timeout_ms(request, CALL_TIMEOUT_MS + 30000)
        except RuntimeError as e:
            return str(e)

    return await asyncio.gather(*(call(q) for q in queries))


def test_cut_tool_calls_hold_no_more_threads_than_the_bound(standin):
    gate = Gate(hold_seconds=180)

    def slow(_args):
        gate.wait()
        return json.dumps("slow")

    async def body(bus):
        agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="cut-calls", model="m",
                                                                      base_url=standin.http_base, api_key="k"))
        await agent.add_tool(tool("slow", slow))
        await agent.add_tool(tool("quick", lambda _args: json.dumps("quick")))
        server = await agent.as_callable_server(ENDPOINT, bus)
        probed = await serve(bus, "cut-calls/probe", "run", str.upper)
        probe = await velm_native.Query.create(bus, "cut-calls/probe")
        queries = [await velm_native.Query.create(bus, ENDPOINT) for _ in range(HELD_BOUND)]
        assert await probe.query_text_timeout_ms("ready", 5000) == "READY"
        try:
            # Cut calls whose tools did not start before their time-out give their place back.
            for _ in range(FILLING_WAVES):
                heard = await wave(queries)
                assert set(heard) <= {CUT, BUSY}, set(heard) - {CUT, BUSY}
                if gate.arrivals(HELD_BOUND, 0) >= HELD_BOUND:
                    break
            assert gate.arrivals(HELD_BOUND, 0) == HELD_BOUND, "the tools never took every place"
            # Counted once the tools hold their threads; the replies so far may have started
            # threads of the blocking pool's own, idle now, which it keeps a while.
            threads_filled = thread_count()

            for round_ in range(WAVES):
                heard = await wave(queries)
                assert heard == [BUSY] * HELD_BOUND, f"wave {round_}: {sorted(set(heard))}"
                assert await probe.query_text_timeout_ms(f"probe {round_}", 5000) == f"PROBE {round_}"
                grown = thread_count() - threads_filled
                assert grown <= SPARE_THREADS, f"wave {round_}: {grown} more threads"
            assert gate.arrivals(HELD_BOUND, 0) == HELD_BOUND, "tools ran past the bound"
            assert await wave(queries[:1], "quick") == [BUSY]
        finally:
            gate.open()

        # Each place comes back as its tool returns.
        for _ in range(200):
            [heard] = await wave(queries[:1], "quick")
            if heard != BUSY:
                break
            await asyncio.sleep(0.05)
        assert heard == '{"ok":true,"result":"quick","error":null}'
        del server, probed

    on_bus(body, timeout=300)
