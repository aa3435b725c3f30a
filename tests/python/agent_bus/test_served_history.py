"""The conversation a served agent keeps for all its callers: bounded in bytes, the oldest whole
turns dropped first, a task larger than the bound refused before the model sees it, and a run
whose request the service refused as malformed or too large leaving it as it was."""
import json

import pytest
import velm_native

from bus_helpers import run
from llm_standin.conversation import chat_reply, tool_call
from served_agents import on_served

BOUND = 10_000
TASK_BYTES = 3_000
NOTE_SCHEMA = json.dumps({"type": "object", "properties": {"text": {"type": "string"}}, "required": ["text"]})


def with_served_client(standin, body, **serving):
    """Serves an agent with a "note" tool on a bus of this process and runs body(client, bus)."""
    agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="served", model="m", base_url=standin.http_base,
                                                                  api_key="k"))
    note = velm_native.PythonTool("note", "Takes a note", "", NOTE_SCHEMA, lambda args: json.dumps("noted"))
    return run(on_served(agent, note, body, **serving), 120)


def conversation(request):
    """The messages a request carried, without the system prompt."""
    return [m for m in request["json"]["messages"] if m["role"] != "system"]


def tasks_in(request):
    return [m["content"] for m in conversation(request) if m["role"] == "user"]


def history_bytes(messages):
    """The bytes the served agent counts: texts, tool call names and arguments, results."""
    total = 0
    for m in messages:
        total += len((m.get("content") or "").encode())
        for call in m.get("tool_calls", []):
            total += len(call["id"]) + len(call["function"]["name"]) + len(call["function"]["arguments"])
        total += len(m.get("tool_call_id", ""))
    return total


def test_the_history_stays_within_its_bound_dropping_the_oldest_whole_turns(standin):
    tasks = [f"task {i}: " + chr(ord("a") + i) * TASK_BYTES for i in range(6)]
    for i in range(len(tasks)):
        if i == 1:  # a turn with a tool call and its result
            standin.script(chat_reply(tool_calls=[tool_call("note", {"text": "n"}, "c1")]))
        standin.script(chat_reply(f"Final Answer: answer {i}"))

    async def body(client, bus):
        return [await client.llm_run(task) for task in tasks]

    answers = with_served_client(standin, body, max_history_bytes=BOUND)
    assert answers == [{"text": f"answer {i}"} for i in range(len(tasks))]
    requests = standin.requests()
    assert len(requests) == len(tasks) + 1
    for request in requests:
        messages = conversation(request)
        assert history_bytes(messages) <= BOUND
        assert messages[0]["role"] == "user", "a turn was cut"
        current = tasks.index(tasks_in(request)[-1])
        # Three tasks of 3 000 bytes and their turns fit in 10 000 bytes; a fourth would not.
        assert tasks_in(request) == tasks[max(0, current - 2):current + 1]
        carries_call = any(m.get("tool_calls") for m in messages)
        carries_result = any(m["role"] == "tool" for m in messages)
        assert carries_call == carries_result == (tasks[1] in tasks_in(request) and request is not requests[1])


def test_a_task_larger_than_the_bound_is_refused_and_never_enters_the_history(standin):
    standin.script(chat_reply("Final Answer: one"), chat_reply("Final Answer: two"))

    async def body(client, bus):
        await client.llm_run("small")
        with pytest.raises(RuntimeError) as refused:
            await client.llm_run("x" * (BOUND + 1))
        asked = len(standin.requests())
        await client.llm_run("after")
        return str(refused.value), asked

    refusal, asked = with_served_client(standin, body, max_history_bytes=BOUND)
    assert refusal == (f"Tool execution failed: task too large: {BOUND + 1} bytes, the served agent keeps at most "
                       f"{BOUND} bytes of history")
    assert asked == 1, "the model saw the task"
    assert tasks_in(standin.requests()[-1]) == ["small", "after"]


async def failure_of(method, client, bus, task):
    """The error text of a run of `task` by llm/run or stream/run that failed."""
    if method == "llm_run":
        with pytest.raises(RuntimeError) as failed:
            await client.llm_run(task)
        return str(failed.value)
    query = await velm_native.Query.create(bus, "agents/served")
    replies = [json.loads(text) async for text in await query.stream_text(json.dumps({"method": "stream/run",
                                                                                      "task": task}))]
    assert replies[-1]["ok"] is False, replies
    return replies[-1]["error"]


REFUSED = {"error": {"message": "refused", "type": "invalid_request_error"}}
IN_BAND = "HTTP 400 Bad Request: said inside a reply of status 200"


@pytest.mark.parametrize("method, failing, shown, task_kept", [
    ("llm_run", {"status": 400, "json": REFUSED}, "HTTP 400 ", False),
    ("llm_run", {"status": 413, "json": REFUSED}, "HTTP 413 ", False),
    ("stream_run", {"status": 400, "json": REFUSED}, "HTTP 400 ", False),
    ("stream_run", {"status": 413, "json": REFUSED}, "HTTP 413 ", False),
    ("stream_run", {"sse": [{"error": {"message": IN_BAND}}]}, IN_BAND, True),
], ids=["malformed", "too_large", "streamed_malformed", "streamed_too_large", "error_event_reading_like_a_400"])
def test_a_run_the_service_refused_leaves_the_history_as_it_was(standin, method, failing, shown, task_kept):
    """One caller's task that the service refuses does not break the runs of every later caller.
    The status of the service's reply marks a refusal, not an error's text: an error event inside
    a reply of status 200 is another failure, which keeps its task."""
    standin.script(chat_reply("Final Answer: one"), failing, chat_reply("Final Answer: two"),
                   chat_reply("Final Answer: three"))

    async def body(client, bus):
        await client.llm_run("first")
        failure = await failure_of(method, client, bus, "bad")
        return failure, await client.llm_run("next"), await client.llm_run("last")

    failure, after, last = with_served_client(standin, body)
    assert shown in failure
    assert (after, last) == ({"text": "two"}, {"text": "three"})
    kept = ["bad"] if task_kept else []
    assert [tasks_in(r) for r in standin.requests()[2:]] == [["first", *kept, "next"], ["first", *kept, "next", "last"]]
