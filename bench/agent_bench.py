#!/usr/bin/env python3
"""Agent construction time and memory per agent, ours against Agno (the `agno` package from
PyPI: its own Agent class with an OpenAI chat model and one tool, no model call), measured in
one run; and the engine's time per step through one of our agents with a hook on every event
and one plugin, against a client that answers at once.

Each side builds 10,000 agents with a name, a model, an API key and one tool, and keeps them
alive: time is the wall time per agent, memory the heap growth per agent (our allocator's
live bytes; tracemalloc for Agno, as Agno's own benchmark measures it).

Build the native side in a release tree first:
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_BENCH=ON
    cmake --build build/bench --target agent_bench
or point VELM_AGENT_BENCH at it. Needs `pip install -r bench/requirements.txt`.
Run:  python3 bench/agent_bench.py
"""
import json
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
AGENTS = 10_000

AGNO = r"""
import json, sys, time, tracemalloc
from agno.agent import Agent
from agno.models.openai import OpenAIChat

def get_weather(city: str) -> str:
    "The weather in a city."
    return "sunny in " + city

def build(i):
    return Agent(name=f"agent-{i}", model=OpenAIChat(id="gpt-4o", api_key="sk-bench"), tools=[get_weather])

count = int(sys.argv[1])
for i in range(100):
    build(i)
start = time.perf_counter()
agents = [build(i) for i in range(count)]
seconds = time.perf_counter() - start
del agents
tracemalloc.start()
before = tracemalloc.get_traced_memory()[0]
agents = [build(i) for i in range(count)]
after = tracemalloc.get_traced_memory()[0]
print(json.dumps({"construct_us": seconds / count * 1e6, "bytes_per_agent": (after - before) / count}))
"""


def native_tool() -> pathlib.Path:
    explicit = os.environ.get("VELM_AGENT_BENCH")
    if explicit:
        return pathlib.Path(explicit)
    built = sorted(ROOT.glob("build/*/bench/agent_bench"), key=lambda p: p.stat().st_mtime)
    if not built:
        sys.exit("agent_bench is not built (see the module docstring)")
    return built[-1]


def run(command: list) -> dict:
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main() -> None:
    ours = run([str(native_tool())])
    agno = run([sys.executable, "-c", AGNO, str(AGENTS)])
    print(f"agents built: {AGENTS} per side, each with a model client and one tool")
    print(f"construction time per agent: ours {ours['construct_us']:.2f} us, Agno {agno['construct_us']:.2f} us, "
          f"ratio ours/Agno {ours['construct_us'] / agno['construct_us']:.3f} (goal < 1)")
    print(f"memory per agent: ours {ours['bytes_per_agent'] / 1024:.2f} KiB, Agno {agno['bytes_per_agent'] / 1024:.2f} KiB, "
          f"ratio ours/Agno {ours['bytes_per_agent'] / agno['bytes_per_agent']:.3f} (goal < 1)")
    print(f"engine time per step: {ours['step_us']:.2f} us bare, {ours['step_us_hooks_plugin']:.2f} us with a hook on "
          f"every event and one plugin (goal < 25 us)")


if __name__ == "__main__":
    main()
