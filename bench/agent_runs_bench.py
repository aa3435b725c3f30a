#!/usr/bin/env python3
"""Agent runs per second, this module against `openai-agents` and `pydantic-ai` (both from PyPI),
on the same task and the same local LLM service, in one run: two tool steps (add, then
multiply), then the final answer. Concurrency 1, 64 and 1,000; peak memory (RSS) of each side's
process. Then 10,000 concurrent runs of this module in one process: all must complete, with the
peak RSS and the most threads the process had.

The service is bench/agent_standin (native, stateless: it answers from the request alone), so
it is not the bottleneck; each side runs in a process of its own.

Build first (a release tree):
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_BENCH=ON
    cmake --build build/bench --target velm_native agent_standin
Needs `pip install -r bench/requirements.txt`.   Run:  python3 bench/agent_runs_bench.py [--quick]
"""
import argparse
import asyncio
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TASK = "What is (2 + 3) * 4? Use the tools."
CONCURRENCY = [1, 64, 1000]
SIDES = ["velm_native", "openai-agents", "pydantic-ai"]
SCHEMA = {"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}}, "required": ["a", "b"]}


def release_tree() -> pathlib.Path:
    explicit = os.environ.get("VELM_RELEASE_BUILD")
    tree = pathlib.Path(explicit) if explicit else ROOT / "build" / "bench"
    if not (tree / "bench" / "agent_standin").exists() or not list((tree / "python").glob("velm_native*.so")):
        sys.exit(f"no release build in {tree} (see the module docstring)")
    return tree


# --- the three sides: each returns an async function that does one run ---

async def velm_runner(base: str):
    from velm_native import Agent, AgentConfig, PythonTool

    config = AgentConfig(name="bench", model="bench-model", base_url=base, api_key="sk-bench",
                         system_prompt="You are a calculator.")
    config.rate_limit_capacity = 2**32 - 1  # the default limiter allows 40 calls a minute
    config.rate_limit_window_secs = 1
    agent = Agent.from_config(config)
    schema = json.dumps(SCHEMA)
    await agent.add_tool(PythonTool("add", "Adds two integers", "", schema, lambda a: str(a["a"] + a["b"])))
    await agent.add_tool(PythonTool("multiply", "Multiplies two integers", "", schema, lambda a: str(a["a"] * a["b"])))

    async def run():
        answer = await agent.react(TASK)
        assert answer == "20", answer
    return run


async def openai_agents_runner(base: str):
    from agents import Agent, OpenAIChatCompletionsModel, Runner, function_tool, set_tracing_disabled
    from openai import AsyncOpenAI

    set_tracing_disabled(True)

    @function_tool
    def add(a: int, b: int) -> int:
        """Adds two integers."""
        return a + b

    @function_tool
    def multiply(a: int, b: int) -> int:
        """Multiplies two integers."""
        return a * b

    client = AsyncOpenAI(base_url=base, api_key="sk-bench", max_retries=0)
    agent = Agent(name="bench", instructions="You are a calculator.", tools=[add, multiply],
                  model=OpenAIChatCompletionsModel(model="bench-model", openai_client=client))

    async def run():
        result = await Runner.run(agent, TASK)
        assert "20" in result.final_output, result.final_output
    return run


async def pydantic_ai_runner(base: str):
    from pydantic_ai import Agent
    from pydantic_ai.providers.openai import OpenAIProvider
    try:
        from pydantic_ai.models.openai import OpenAIChatModel as Model
    except ImportError:
        from pydantic_ai.models.openai import OpenAIModel as Model

    agent = Agent(Model("bench-model", provider=OpenAIProvider(base_url=base, api_key="sk-bench")),
                  system_prompt="You are a calculator.")

    @agent.tool_plain
    def add(a: int, b: int) -> int:
        """Adds two integers."""
        return a + b

    @agent.tool_plain
    def multiply(a: int, b: int) -> int:
        """Multiplies two integers."""
        return a * b

    async def run():
        result = await agent.run(TASK)
        assert "20" in result.output, result.output
    return run


RUNNERS = {"velm_native": velm_runner, "openai-agents": openai_agents_runner, "pydantic-ai": pydantic_ai_runner}


async def runs_per_second(run, concurrency: int, total: int) -> float:
    left = total

    async def worker():
        nonlocal left
        while left > 0:
            left -= 1
            await run()

    start = time.perf_counter()
    await asyncio.gather(*(worker() for _ in range(concurrency)))
    return total / (time.perf_counter() - start)


def peak_rss_mib() -> float:
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def threads_now() -> int:
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


async def side_main(side: str, base: str, quick: bool) -> dict:
    run = await RUNNERS[side](base)
    for _ in range(20):
        await run()  # warm up: connections, caches, lazy imports
    figures = {}
    for concurrency in CONCURRENCY:
        total = max(200 if quick else 500, concurrency * (2 if quick else 4))
        figures[str(concurrency)] = await runs_per_second(run, concurrency, total)
    figures["peak_rss_mib"] = peak_rss_mib()
    return figures


async def soak_main(base: str, runs: int) -> dict:
    run = await velm_runner(base)
    await run()
    most_threads = threads_now()
    done = asyncio.Event()

    async def watch():
        nonlocal most_threads
        while not done.is_set():
            most_threads = max(most_threads, threads_now())
            await asyncio.sleep(0.05)

    watcher = asyncio.ensure_future(watch())
    start = time.perf_counter()
    outcomes = await asyncio.gather(*(run() for _ in range(runs)), return_exceptions=True)
    seconds = time.perf_counter() - start
    done.set()
    await watcher
    failures = [repr(o) for o in outcomes if isinstance(o, BaseException)]
    return {"runs": runs, "completed": runs - len(failures), "seconds": seconds, "peak_rss_mib": peak_rss_mib(),
            "most_threads": most_threads, "first_failures": failures[:3]}


def child(args, tree: pathlib.Path, base: str) -> dict:
    env = dict(os.environ, PYTHONPATH=str(tree / "python"))
    command = [sys.executable, __file__, "--base", base] + args
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", choices=SIDES)
    parser.add_argument("--soak", type=int)
    parser.add_argument("--base")
    parser.add_argument("--quick", action="store_true")
    args = parser.parse_args()
    if args.side:
        print(json.dumps(asyncio.run(side_main(args.side, args.base, args.quick))))
        return
    if args.soak:
        print(json.dumps(asyncio.run(soak_main(args.base, args.soak))))
        return

    tree = release_tree()
    service = subprocess.Popen([str(tree / "bench" / "agent_standin"), "3"], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        base = f"http://127.0.0.1:{json.loads(service.stdout.readline())['port']}/v1"
        quick = ["--quick"] if args.quick else []
        results = {side: child(["--side", side] + quick, tree, base) for side in SIDES}
        soak = child(["--soak", "10000"], tree, base)
    finally:
        service.stdin.close()
        service.wait(timeout=30)

    print(f"{'runs/s':>14}" + "".join(f"{side:>16}" for side in SIDES) + f"{'ours/faster peer':>18}")
    for key in [str(c) for c in CONCURRENCY] + ["peak_rss_mib"]:
        label = f"c={key}" if key != "peak_rss_mib" else "peak RSS MiB"
        row = f"{label:>14}"
        for side in SIDES:
            value = results[side].get(key)
            row += f"{value:>16.1f}" if isinstance(value, float) else f"{'-':>16}"
        peers = [results[s].get(key) for s in SIDES[1:] if isinstance(results[s].get(key), float)]
        ours = results["velm_native"].get(key)
        if peers and isinstance(ours, float):
            best = max(peers) if key != "peak_rss_mib" else min(peers)
            row += f"{ours / best:>18.2f}"
        print(row)
    for side in SIDES:
        if "error" in results[side]:
            print(f"{side}: {results[side]['error']}")
    print(f"10,000 concurrent runs: {soak}")


if __name__ == "__main__":
    main()
