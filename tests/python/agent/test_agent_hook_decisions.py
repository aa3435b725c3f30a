"""What a BeforeLlmCall hook's answer does to a run."""
import asyncio

import pytest

from llm_standin.conversation import chat_reply
from velm_native import HookDecision

GOES_ON = None


async def later(value):
    await asyncio.sleep(0)
    return value


def raising(event, context):
    raise RuntimeError("hook bug")


@pytest.mark.parametrize(
    "hook, stopped_with",
    [
        (lambda e, c: "Abort", "before_llm_call aborted"),
        (lambda e, c: "Continue", GOES_ON),
        (lambda e, c: str(HookDecision("Error", "x")), "x"),
        (lambda e, c: "Error(Error(a))", "a"),
        (lambda e, c: "Error", GOES_ON),
        (lambda e, c: "abort", GOES_ON),
        (lambda e, c: HookDecision("Abort", None), "before_llm_call aborted"),
        (lambda e, c: HookDecision("Error", "bad input"), "bad input"),
        (lambda e, c: HookDecision("Continue", None), GOES_ON),
        (lambda e, c: None, GOES_ON),
        (lambda e, c: 42, GOES_ON),
        (raising, GOES_ON),
        (lambda e, c: later(HookDecision("Abort", None)), "before_llm_call aborted"),
        (lambda e, c: later("Error(late)"), "late"),
        (lambda e, c: later(None), GOES_ON),
    ],
    ids=["text-abort", "text-continue", "error-text", "error-nested", "bare-error", "lower-abort", "decision-abort",
         "decision-error", "decision-continue", "none", "number", "raises", "coroutine-abort", "coroutine-error",
         "coroutine-none"],
)
def test_hook_answers(standin, make_agent, hook, stopped_with):
    agent = make_agent()
    agent.register_hook("BeforeLlmCall", hook)

    async def scenario():
        if stopped_with is GOES_ON:
            standin.script(chat_reply("Final Answer: ok"))
            assert await agent.react("x") == "ok"
            return
        with pytest.raises(RuntimeError) as raised:
            await agent.react("x")
        assert stopped_with in str(raised.value)
        assert standin.requests() == []

    asyncio.run(scenario())


def test_hook_sees_its_event_and_a_copy_of_the_context(standin, make_agent):
    agent = make_agent(name="bot")
    seen = []

    def hook(event, context):
        seen.append((event.value, context.agent_id, context.get("model")))
        context.set("model", "changed")

    agent.register_hook("BeforeLlmCall", hook)
    agent.register_hook("BeforeLlmCall", hook)
    standin.script(chat_reply("Final Answer: ok"))

    async def scenario():
        return await agent.react("x")

    assert asyncio.run(scenario()) == "ok"
    assert seen == [("BeforeLlmCall", "bot", "gpt-4o")] * 2
