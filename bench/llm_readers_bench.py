#!/usr/bin/env python3
"""Reads a recorded ~2 MB chat stream and a large non-streamed chat reply with our readers and
with the official openai package (the way its client does: SSE decoding, json.loads and its
model construction), in one run, and prints MB/s and the ratio.

The native side is bench/llm_readers_bench.cpp; point VELM_LLM_READERS_BENCH at it, or build it
in a release tree (cmake -DVELM_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, target
llm_readers_bench) under build/.
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from openai._models import construct_type
from openai._streaming import SSEDecoder
from openai.types.chat import ChatCompletion, ChatCompletionChunk

ROOT = pathlib.Path(__file__).resolve().parents[1]
PIECE = 8192


def native_tool() -> pathlib.Path:
    explicit = os.environ.get("VELM_LLM_READERS_BENCH")
    if explicit:
        return pathlib.Path(explicit)
    built = sorted(ROOT.glob("build/*/bench/llm_readers_bench"), key=lambda p: p.stat().st_mtime)
    if not built:
        sys.exit("llm_readers_bench is not built (see the module docstring)")
    return built[-1]


def chat_stream(target_bytes: int) -> bytes:
    """A streamed reply shaped like OpenAI's: role chunk, many short content deltas with
    logprobs, two tool calls streamed in fragments, the finish chunk, a usage chunk, [DONE]."""
    base = {"id": "chatcmpl-BenchStream", "object": "chat.completion.chunk", "created": 1733150600,
            "model": "gpt-4o-2024-08-06", "system_fingerprint": "fp_7f5b3c2a1d", "service_tier": "default"}
    words = ["The", " quick", " brown", " fox", " jumps", " over", " the", " lazy", " dog", ",", " and",
             " Zürich", " 東京", " \"quoted\"", " {braces}", "\n"]
    out, i = [], 0

    def chunk(delta, finish=None, usage=None, choices=True):
        c = dict(base, choices=[{"index": 0, "delta": delta, "logprobs": None, "finish_reason": finish}] if choices else [],
                 usage=usage)
        out.append(b"data: " + json.dumps(c, ensure_ascii=False, separators=(",", ":")).encode() + b"\n\n")

    chunk({"role": "assistant", "content": "", "refusal": None})
    size = 0
    while size < target_bytes:
        chunk({"content": words[i % len(words)]})
        size += len(out[-1])
        i += 1
    for index, (call_id, args) in enumerate([("call_A1", '{"city": "Zürich", "days": 3}'),
                                             ("call_B2", '{"query": "rain \\"2024\\"", "limit": 10}')]):
        chunk({"tool_calls": [{"index": index, "id": call_id, "type": "function",
                               "function": {"name": "lookup", "arguments": ""}}]})
        for k in range(0, len(args), 4):
            chunk({"tool_calls": [{"index": index, "function": {"arguments": args[k:k + 4]}}]})
    chunk({}, finish="tool_calls")
    chunk(None, choices=False, usage={"prompt_tokens": 95, "completion_tokens": i, "total_tokens": 95 + i,
                                      "prompt_tokens_details": {"cached_tokens": 0, "audio_tokens": 0},
                                      "completion_tokens_details": {"reasoning_tokens": 0}})
    return b"".join(out) + b"data: [DONE]\n\n"


def chat_reply(target_bytes: int) -> bytes:
    """A large reply: long content, many tool calls, and per-token logprobs."""
    tokens, size = [], 0
    while size < target_bytes // 2:
        token = ["Hello", " wörld", ",", " 42", " \"x\"", "\n"][len(tokens) % 6]
        tokens.append({"token": token, "logprob": -0.0123 * (len(tokens) % 97), "bytes": list(token.encode()),
                       "top_logprobs": []})
        size += 90
    content = "".join(t["token"] for t in tokens)
    reply = {"id": "chatcmpl-BenchReply", "object": "chat.completion", "created": 1733150400,
             "model": "gpt-4o-2024-08-06",
             "choices": [{"index": 0, "message": {
                 "role": "assistant", "content": content, "refusal": None, "annotations": [],
                 "tool_calls": [{"id": f"call_{n}", "type": "function",
                                 "function": {"name": "lookup", "arguments": json.dumps({"n": n, "q": "x" * 40})}}
                                for n in range(500)]},
                 "logprobs": {"content": tokens, "refusal": None}, "finish_reason": "tool_calls"}],
             "usage": {"prompt_tokens": 182, "completion_tokens": len(tokens), "total_tokens": 182 + len(tokens),
                       "prompt_tokens_details": {"cached_tokens": 128, "audio_tokens": 0}},
             "system_fingerprint": "fp_7f5b3c2a1d"}
    return json.dumps(reply, ensure_ascii=False).encode()


def openai_stream(data: bytes) -> int:
    count = 0
    pieces = (data[i:i + PIECE] for i in range(0, len(data), PIECE))
    for sse in SSEDecoder().iter_bytes(pieces):
        if sse.data.startswith("[DONE]"):
            break
        construct_type(type_=ChatCompletionChunk, value=json.loads(sse.data))
        count += 1
    return count


def openai_reply(data: bytes) -> int:
    return len(construct_type(type_=ChatCompletion, value=json.loads(data)).choices)


def time_python(fn, data: bytes, rounds: int) -> float:
    fn(data)
    start = time.perf_counter()
    for _ in range(rounds):
        fn(data)
    return (time.perf_counter() - start) / rounds


def time_native(tool: pathlib.Path, kind: str, path: pathlib.Path, rounds: int) -> float:
    done = subprocess.run([str(tool), kind, str(path), str(rounds)], capture_output=True, check=True, timeout=600)
    result = json.loads(done.stdout)
    return result["seconds"] / result["rounds"]


def main() -> None:
    tool = native_tool()
    cases = [("chat-stream", chat_stream(2 << 20), openai_stream, 5, 200),
             ("chat-reply", chat_reply(4 << 20), openai_reply, 5, 200)]
    print(f"{'case':<12} {'MB':>6} {'ours MB/s':>10} {'openai MB/s':>12} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for kind, data, fn, py_rounds, native_rounds in cases:
            path = pathlib.Path(tmp) / kind
            path.write_bytes(data)
            mb = len(data) / 1e6
            ours = time_native(tool, kind, path, native_rounds)
            theirs = time_python(fn, data, py_rounds)
            print(f"{kind:<12} {mb:6.2f} {mb / ours:10.1f} {mb / theirs:12.1f} {theirs / ours:6.1f}x")


if __name__ == "__main__":
    main()
