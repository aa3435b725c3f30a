#!/usr/bin/env python3
"""tools/call round trips against one minimal server (bench/minimal_mcp_server.py), through our
McpClient and through the official `mcp` Python client (ClientSession), in one run, over stdio
and streamable HTTP, at concurrency 1 and 16. Prints calls/s and the peak RSS of each client's
own process, with the ratios ours / SDK.

Each client runs in a process of its own; over stdio each starts its own server, over HTTP both
use one server started here. Every run warms up first, then measures ROUNDS rounds of calls; the
figure is the median round (the machine may be shared, so single rounds vary).

Needs the module built (PYTHONPATH=build/bench/python, or installed).
Run:  python3 bench/mcp_bench.py [--calls N]
"""
import argparse
import asyncio
import json
import os
import pathlib
import resource
import socket
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
SERVER = str(HERE / "minimal_mcp_server.py")
CONCURRENCY = [1, 16]
WARM_UP = 200
ROUNDS = 5


def peak_rss_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


async def drive(call, calls: int, concurrency: int) -> float:
    async def worker(n: int) -> None:
        for _ in range(n):
            await call()

    await asyncio.gather(*(worker(WARM_UP // concurrency + 1) for _ in range(concurrency)))
    share = calls // concurrency
    rates = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        await asyncio.gather(*(worker(share) for _ in range(concurrency)))
        rates.append(share * concurrency / (time.perf_counter() - start))
    return statistics.median(rates)


async def run_ours(transport: str, url: str, calls: int, concurrency: int) -> float:
    from velm_native import McpClient

    if transport == "stdio":
        client = await McpClient.spawn(sys.executable, [SERVER, "stdio"])
    else:
        client = McpClient.connect_http(url)
    await client.initialize()
    arguments = json.dumps({"a": 1, "b": 2})
    return await drive(lambda: client.call_tool("add", arguments), calls, concurrency)


async def run_sdk(transport: str, url: str, calls: int, concurrency: int) -> float:
    from mcp import ClientSession
    from mcp.client.stdio import StdioServerParameters, stdio_client
    from mcp.client.streamable_http import streamable_http_client

    if transport == "stdio":
        streams = stdio_client(StdioServerParameters(command=sys.executable, args=[SERVER, "stdio"]))
    else:
        streams = streamable_http_client(url)
    async with streams as opened:
        read, write = opened[0], opened[1]
        async with ClientSession(read, write) as session:
            await session.initialize()
            return await drive(lambda: session.call_tool("add", {"a": 1, "b": 2}), calls, concurrency)


def child(args) -> None:
    runner = run_ours if args.client == "ours" else run_sdk
    rate = asyncio.run(runner(args.transport, args.url, args.calls, args.concurrency))
    print(json.dumps({"rate": rate, "rss": peak_rss_mib()}))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_http_server() -> tuple[subprocess.Popen, str]:
    port = free_port()
    server = subprocess.Popen([sys.executable, SERVER, "http", str(port)])
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return server, f"http://127.0.0.1:{port}/mcp"
        except OSError:
            time.sleep(0.05)
    server.kill()
    sys.exit("the minimal server did not start")


def measure(client: str, transport: str, url: str, calls: int, concurrency: int) -> dict:
    out = subprocess.run([sys.executable, __file__, "--child", "--client", client, "--transport", transport,
                          "--url", url, "--calls", str(calls), "--concurrency", str(concurrency)],
                         capture_output=True, text=True, env=os.environ, timeout=600)
    if out.returncode != 0:
        sys.exit(f"{client} {transport} failed:\n{out.stderr}")
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--calls", type=int, default=2000, help="calls per round")
    parser.add_argument("--child", action="store_true")
    parser.add_argument("--client")
    parser.add_argument("--transport")
    parser.add_argument("--url", default="")
    parser.add_argument("--concurrency", type=int, default=1)
    args = parser.parse_args()
    if args.child:
        return child(args)

    server, url = start_http_server()
    try:
        print(f"{'transport':<10}{'conc':>5}{'ours calls/s':>14}{'sdk calls/s':>13}{'ratio':>8}"
              f"{'ours RSS MiB':>14}{'sdk RSS MiB':>13}{'ratio':>8}")
        for transport in ("stdio", "http"):
            for concurrency in CONCURRENCY:
                ours = measure("ours", transport, url, args.calls, concurrency)
                sdk = measure("sdk", transport, url, args.calls, concurrency)
                print(f"{transport:<10}{concurrency:>5}{ours['rate']:>14.0f}{sdk['rate']:>13.0f}"
                      f"{ours['rate'] / sdk['rate']:>8.2f}{ours['rss']:>14.1f}{sdk['rss']:>13.1f}"
                      f"{ours['rss'] / sdk['rss']:>8.2f}", flush=True)
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
