#!/usr/bin/env python3
"""Blocking chat completions and streamed replies against the stand-in LLM service at
concurrency 1, 16 and 256, through our vendor client (bench/providers_bench.cpp) and through the
openai package's AsyncOpenAI, in one run. Prints requests/s, streamed tokens/s and peak memory
(RSS) of each client's process, with the ratios ours / SDK.

Each client runs in a process of its own, the stand-in in a third. Each does its requests
twice; figures are from the second round, and the peak after the first round is printed too,
so that memory growing with the work shows.

Build the native side in a release tree first:
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELM_BUILD_BENCH=ON
    cmake --build build/bench --target providers_bench
or point VELM_PROVIDERS_BENCH at it.   Run:  python3 bench/providers_bench.py [--quick]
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
CONCURRENCY = [1, 16, 256]
STREAM_TOKENS = 100


def native_tool() -> pathlib.Path:
    explicit = os.environ.get("VELM_PROVIDERS_BENCH")
    if explicit:
        return pathlib.Path(explicit)
    built = sorted(ROOT.glob("build/*/bench/providers_bench"), key=lambda p: p.stat().st_mtime)
    if not built:
        sys.exit("providers_bench is not built (see the module docstring)")
    return built[-1]


CHAT_REPLY = {
    "id": "chatcmpl-bench", "object": "chat.completion", "created": 1733150400, "model": "gpt-4o-2024-08-06",
    "system_fingerprint": "fp_bench",
    "choices": [{"index": 0, "finish_reason": "stop", "logprobs": None,
                 "message": {"role": "assistant", "content": "Once upon a time, " * 20, "refusal": None}}],
    "usage": {"prompt_tokens": 12, "completion_tokens": 100, "total_tokens": 112,
              "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0}},
}


def chat_stream() -> list:
    base = {"id": "chatcmpl-bench", "object": "chat.completion.chunk", "created": 1733150400, "model": "gpt-4o"}
    words = ["Once", " upon", " a", " time", ",", " in", " Zürich", " 東京"]
    events = [dict(base, choices=[{"index": 0, "delta": {"role": "assistant", "content": ""}, "finish_reason": None}])]
    events += [dict(base, choices=[{"index": 0, "delta": {"content": words[i % len(words)]}, "finish_reason": None}])
               for i in range(STREAM_TOKENS)]
    events.append(dict(base, choices=[{"index": 0, "delta": {}, "finish_reason": "stop"}]))
    events.append(dict(base, choices=[], usage={"prompt_tokens": 12, "completion_tokens": STREAM_TOKENS,
                                                "total_tokens": 12 + STREAM_TOKENS}))
    return events + ["[DONE]"]


class StandIn:
    """python3 -m llm_standin as a child process, driven over its standard input."""

    def __init__(self):
        env = dict(os.environ, PYTHONPATH=str(ROOT / "tests" / "support"))
        self.process = subprocess.Popen([sys.executable, "-m", "llm_standin"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, env=env, text=True)
        hello = json.loads(self.process.stdout.readline())
        self.base = f"http://127.0.0.1:{hello['http_port']}/v1"

    def command(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        answer = json.loads(self.process.stdout.readline())
        if not answer.get("ok"):
            raise RuntimeError(f"the stand-in refused {command['op']}: {answer}")

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)


# --- the SDK side, run as: providers_bench.py --sdk BASE MODE CONCURRENCY REQUESTS ---

async def sdk_round(client, streamed: bool, concurrency: int, requests: int) -> tuple[float, int, int]:
    remaining = iter(range(requests))
    tokens = errors = 0

    async def worker():
        nonlocal tokens, errors
        for _ in remaining:
            try:
                if not streamed:
                    await client.chat.completions.create(model="m", messages=[{"role": "user", "content": "Tell me a story."}])
                    continue
                stream = await client.chat.completions.create(model="m", stream=True,
                                                             messages=[{"role": "user", "content": "Tell me a story."}])
                async for chunk in stream:
                    tokens += sum(1 for c in chunk.choices if c.delta.content)
            except Exception:  # noqa: BLE001 - counted, like the native side
                errors += 1

    start = time.perf_counter()
    await asyncio.gather(*(worker() for _ in range(concurrency)))
    return time.perf_counter() - start, tokens, errors


async def sdk_main(base: str, mode: str, concurrency: int, requests: int) -> None:
    import httpx2
    from openai import AsyncOpenAI, DefaultAsyncHttpxClient

    limits = httpx2.Limits(max_connections=concurrency, max_keepalive_connections=concurrency)
    client = AsyncOpenAI(api_key="sk-bench", base_url=base, max_retries=0, timeout=120,
                         http_client=DefaultAsyncHttpxClient(limits=limits, trust_env=False))
    streamed = mode == "stream"
    first_seconds, _, first_errors = await sdk_round(client, streamed, concurrency, requests)
    first_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    seconds, tokens, errors = await sdk_round(client, streamed, concurrency, requests)
    print(json.dumps({"requests": requests, "seconds": seconds, "first_round_seconds": first_seconds, "tokens": tokens,
                      "errors": first_errors + errors, "first_round_peak_kb": first_peak,
                      "peak_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}))


# --- the run ---

def measure(command: list[str]) -> dict:
    done = subprocess.run(command, capture_output=True, text=True, timeout=1800, check=True,
                          env={k: v for k, v in os.environ.items() if "proxy" not in k.lower()})
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer requests")
    parser.add_argument("--sdk", nargs=4, metavar=("BASE", "MODE", "CONCURRENCY", "REQUESTS"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.sdk:
        base, mode, concurrency, requests = args.sdk
        asyncio.run(sdk_main(base, mode, int(concurrency), int(requests)))
        return

    tool = native_tool()
    standin = StandIn()
    replies = {"blocking": {"json": CHAT_REPLY}, "stream": {"sse": chat_stream()}}
    print(f"native driver: {tool}")
    print(f"{'mode':9} {'conc':>4} | {'ours req/s':>10} {'sdk req/s':>10} {'ratio':>6} | {'ours tok/s':>10} "
          f"{'sdk tok/s':>10} | {'ours RSS MB (1st/2nd)':>21} {'sdk RSS MB (1st/2nd)':>21} | errors")
    try:
        for mode in ("blocking", "stream"):
            for concurrency in CONCURRENCY:
                requests = max(200, concurrency * (4 if args.quick else 16))
                if mode == "stream":
                    requests //= 2
                figures = {}
                for side, command in (
                        ("ours", [str(tool), standin.base, mode, str(concurrency), str(requests)]),
                        ("sdk", [sys.executable, __file__, "--sdk", standin.base, mode, str(concurrency), str(requests)])):
                    standin.command(op="reset")
                    standin.command(op="script", replies=[dict(replies[mode], times=2 * requests)])
                    figures[side] = measure(command)
                ours, sdk = figures["ours"], figures["sdk"]
                rate = {s: f["requests"] / f["seconds"] for s, f in figures.items()}
                tokens = {s: f"{f['tokens'] / f['seconds']:.0f}" if mode == "stream" else "-" for s, f in figures.items()}
                mb = {s: f"{f['first_round_peak_kb'] / 1024:.0f}/{f['peak_kb'] / 1024:.0f}" for s, f in figures.items()}
                print(f"{mode:9} {concurrency:>4} | {rate['ours']:>10.0f} {rate['sdk']:>10.0f} "
                      f"{rate['ours'] / rate['sdk']:>5.1f}x | {tokens['ours']:>10} {tokens['sdk']:>10} | "
                      f"{mb['ours']:>21} {mb['sdk']:>21} | {ours['errors']}/{sdk['errors']}", flush=True)
    finally:
        standin.close()


if __name__ == "__main__":
    main()
