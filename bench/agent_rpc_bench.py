"""Agents over the bus: the round trip of a remote "tool/call" (a trivial Python tool) and of an
"llm/run" with a scripted answer, through a Zenoh router on loopback, at concurrency 1 and 64,
against a direct local call of the same tool. The served agent runs in a child process; the
router is an eclipse-zenoh session in router mode; the LLM is the stand-in service.

Run with the built module on PYTHONPATH:  python3 bench/agent_rpc_bench.py [--quick]
It moves itself into a private network namespace first, so no scout leaves the machine.
Goals: remote tool call overhead under 1 ms at concurrency 1; over 5,000 calls/s at 64.
"""

import argparse
import asyncio
import json
import os
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "python" / "bus"))
sys.path.insert(0, str(ROOT / "tests" / "python" / "agent_bus"))
sys.path.insert(0, str(ROOT / "tests" / "support"))
from private_network import enter_private_network  # noqa: E402

EPHEMERAL = "tcp/127.0.0.1:0"


def add(args):
    return json.dumps({"sum": args["a"] + args["b"], "by": "served"})


async def reach(client):
    for _ in range(400):
        try:
            return await client.list()
        except RuntimeError:
            await asyncio.sleep(0.05)
    raise SystemExit("the served agent was never reached")


async def latency(op, count):
    times = []
    for n in range(count):
        began = time.perf_counter()
        await op(n)
        times.append(time.perf_counter() - began)
    return statistics.median(times), statistics.mean(times)


async def throughput(op, concurrency, count):
    async def worker(w):
        for n in range(w, count, concurrency):
            await op(n)

    began = time.perf_counter()
    await asyncio.gather(*(worker(w) for w in range(concurrency)))
    return count / (time.perf_counter() - began)


async def measure(router_endpoint, standin, quick):
    import velm_native

    bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[EPHEMERAL], connect=[router_endpoint]))
    caller = velm_native.Agent.from_config(velm_native.AgentConfig(name="caller", model="m", base_url=standin.http_base,
                                                                   api_key="k"))
    client = await caller.rpc_client("agents/bench", bus)
    await reach(client)
    n1, n64 = (300, 3000) if quick else (2000, 20000)
    # Every run adds to the served conversation, so later runs send longer requests.
    runs1, runs64 = (50, 320) if quick else (200, 640)

    async def tool_call(n):
        await client.call("add", '{"a": 1, "b": 2}')

    async def llm_run(n):
        await client.llm_run("hi")

    async def local_call(n):
        add({"a": 1, "b": 2})

    await latency(tool_call, 100)  # warm-up
    rows = {}
    rows["local tool call, c=1 (median, mean us)"] = [x * 1e6 for x in await latency(local_call, n1)]
    rows["remote tool/call, c=1 (median, mean us)"] = [x * 1e6 for x in await latency(tool_call, n1)]
    rows["remote tool/call, c=64 (calls/s)"] = [await throughput(tool_call, 64, n64)]
    standin.script({"json": {"id": "x", "object": "chat.completion", "created": 1, "model": "m",
                             "choices": [{"index": 0, "message": {"role": "assistant", "content": "ok"},
                                          "finish_reason": "stop"}]},
                    "times": 100 + runs1 + runs64})
    await latency(llm_run, 20)
    rows["remote llm/run, c=1 (median, mean us)"] = [x * 1e6 for x in await latency(llm_run, runs1)]
    rows["remote llm/run, c=64 (runs/s)"] = [await throughput(llm_run, 64, runs64)]
    await bus.close()
    return rows


def zenoh_round_trip(router_endpoint, count):
    """The peer figure: eclipse-zenoh's own get round trip between two sessions on the same
    router, to a queryable that answers at once (median and mean, us)."""
    import zenoh
    from bus_helpers import zenoh_config

    server = zenoh.open(zenoh_config(listen=[EPHEMERAL], connect=[router_endpoint]))
    client = zenoh.open(zenoh_config(listen=[EPHEMERAL], connect=[router_endpoint]))
    queryable = server.declare_queryable("bench/echo", lambda q: q.reply(q.key_expr, q.payload.to_bytes()))
    try:
        for _ in range(400):
            if list(client.get("bench/echo", payload=b"x", timeout=0.2)):
                break
        times = []
        for _ in range(count):
            began = time.perf_counter()
            replies = list(client.get("bench/echo", payload=b'{"method":"tool/call"}'))
            times.append(time.perf_counter() - began)
            assert replies
        return statistics.median(times) * 1e6, statistics.mean(times) * 1e6
    finally:
        queryable.undeclare()
        client.close()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    failure = enter_private_network()
    if failure:
        sys.exit(f"cannot isolate the benchmark's network: {failure}")
    import zenoh
    from bus_helpers import free_port, zenoh_config
    from llm_standin.running import RunningStandIn
    from served_agents import served_agent

    router_endpoint = f"tcp/127.0.0.1:{free_port()}"
    router = zenoh.open(zenoh_config(mode="router", listen=[router_endpoint]))
    try:
        with RunningStandIn(with_proxy=False) as standin, \
                served_agent(listen=[EPHEMERAL], connect=[router_endpoint], endpoint="agents/bench",
                             base_url=standin.http_base, rate_limit_capacity=1_000_000):
            rows = asyncio.run(measure(router_endpoint, standin, args.quick))
            rows["eclipse-zenoh get round trip, c=1 (median, mean us)"] = list(
                zenoh_round_trip(router_endpoint, 300 if args.quick else 2000))
    finally:
        router.close()
    for name, values in rows.items():
        print(f"{name:45s} " + "  ".join(f"{v:12.1f}" for v in values))
    local = rows["local tool call, c=1 (median, mean us)"][0]
    remote = rows["remote tool/call, c=1 (median, mean us)"][0]
    zenoh_rtt = rows["eclipse-zenoh get round trip, c=1 (median, mean us)"][0]
    print(f"remote tool call overhead at c=1 (median): {remote - local:.1f} us (goal < 1000 us); "
          f"ratio to eclipse-zenoh's bare get round trip: {remote / zenoh_rtt:.2f}")
    print(f"remote tool calls per second at c=64: {rows['remote tool/call, c=64 (calls/s)'][0]:.0f} (goal > 5000)")


if __name__ == "__main__":
    main()
