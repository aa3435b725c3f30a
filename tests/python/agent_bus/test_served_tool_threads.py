"""A served agent's tool call whose caller stopped waiting keeps its thread until the tool returns,
and its place in the agent's bound until then: waves of such calls never hold more threads than
that bound, further calls are answered busy, and a plain queryable in the same process goes on
answering. Once the tools return, the agent answers again. A cut run whose model called the
tool keeps its place the same way."""
import asyncio
import json

import pytest
import velm_native

from llm_standin.conversation import chat_reply, chat_stream, tool_call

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


async def serve_gated(bus, standin, gate):
    """An agent served on ENDPOINT with a tool "slow" that waits at the gate and one "quick"."""

    def slow(_args):
        gate.wait()
        return json.dumps("slow")

    agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="cut-calls", model="m",
                                                                  base_url=standin.http_base, api_key="k"))
    await agent.add_tool(tool("slow", slow))
    await agent.add_tool(tool("quick", lambda _args: json.dumps("quick")))
    return await agent.as_callable_server(ENDPOINT, bus)


def test_cut_tool_calls_hold_no_more_threads_than_the_bound(standin):
    gate = Gate(hold_seconds=180)

    async def body(bus):
        server = await serve_gated(bus, standin, gate)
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


RESERVED = 4  # places the fill leaves for cut runs to take
RUN_ATTEMPTS = 3 * RESERVED  # at most: a run cut before its tool started gives its place back
RUN_TIMEOUT_MS = 1000
PROBES = 20


async def cut_request(query, request):
    """The last reply to the request, or the error that ended it."""
    try:
        if json.loads(request)["method"] == "stream_run":
            return [text async for text in await query.stream_text(request)][-1]
        return await query.query_text_timeout_ms(request, RUN_TIMEOUT_MS + 30000)
    except RuntimeError as e:
        return str(e)


def run_request(method, task):
    return json.dumps({"method": method, "task": task, "timeout_ms": RUN_TIMEOUT_MS})


MODEL_CALLS = {
    "llm/run": chat_reply(tool_calls=[tool_call("slow", {})]),
    "stream_run": chat_stream(tool_calls=[tool_call("slow", {})]),
}


@pytest.mark.parametrize("method", MODEL_CALLS)
def test_cut_runs_keep_their_place_while_their_models_tools_run(standin, method):
    standin.script({**MODEL_CALLS[method], "times": RUN_ATTEMPTS})
    gate = Gate(hold_seconds=120)

    async def body(bus):
        server = await serve_gated(bus, standin, gate)
        queries = [await velm_native.Query.create(bus, ENDPOINT) for _ in range(HELD_BOUND)]
        try:
            # Cut tool calls take all places but a few, then cut runs take those.
            for _ in range(FILLING_WAVES):
                missing = HELD_BOUND - RESERVED - gate.arrivals(HELD_BOUND - RESERVED, 0)
                if missing == 0:
                    break
                heard = await wave(queries[:missing])
                assert set(heard) <= {CUT, BUSY}, set(heard) - {CUT, BUSY}
            assert gate.arrivals(HELD_BOUND - RESERVED, 0) == HELD_BOUND - RESERVED, "the fill never took its places"

            # A run answered busy (a place is kept a moment after its reply) or cut before its
            # tool started is tried again.
            runs = []
            for attempt in range(RUN_ATTEMPTS):
                runs.append(await cut_request(queries[0], run_request(method, f"cut {attempt}")))
                if gate.arrivals(HELD_BOUND, 0) >= HELD_BOUND:
                    break
            assert gate.arrivals(HELD_BOUND, 0) == HELD_BOUND, f"the cut runs' tools never took the places: {runs}"

            # Busy for as long as the tools run, for runs of either kind too.
            further = [json.dumps({"method": "tool/call", "tool_name": "quick", "args": {}}),
                       run_request("llm/run", "further"), run_request("stream_run", "further")]
            for round_ in range(PROBES):
                heard = [await cut_request(queries[0], request) for request in further]
                assert heard == [BUSY] * len(further), f"probe {round_}: {heard}"
                assert gate.arrivals(HELD_BOUND + 1, 0) == HELD_BOUND, "tools ran past the bound"
                await asyncio.sleep(0.05)
        finally:
            gate.open()

        # Every place comes back once the tools return.
        assert gate.all_left()
        for _ in range(200):
            heard = await wave(queries, "quick")
            if BUSY not in heard:
                break
            await asyncio.sleep(0.05)
        assert heard == ['{"ok":true,"result":"quick","error":null}'] * HELD_BOUND
        del server

    on_bus(body, timeout=300)
