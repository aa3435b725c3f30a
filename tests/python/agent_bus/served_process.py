"""A process that serves one agent on the bus, for the cross-process tests. Its settings come as
one JSON argument; it prints "ready" once serving, serves until its standard input closes, then prints how many
tool calls it ran.

    listen, connect   bus endpoints
    endpoint          where the agent is served
    base_url          the LLM service
    name              the agent's name (default "served")
    expose_shell      serve the shell tool too (default false)
    rate_limit_capacity  LLM calls allowed per minute (default the agent's 40)
"""
import asyncio
import json
import sys

import velm_native

ADD_SCHEMA = json.dumps({"type": "object", "properties": {"a": {"type": "integer"}, "b": {"type": "integer"}},
                         "required": ["a", "b"]})


CALLS = []


def add(args):
    CALLS.append(args)
    return json.dumps({"sum": args["a"] + args["b"], "by": NAME})


async def main(settings):
    bus = await velm_native.Bus.create(velm_native.BusConfig(listen=settings.get("listen", []),
                                                             connect=settings.get("connect", [])))
    config = velm_native.AgentConfig(name=NAME, model="m", base_url=settings["base_url"], api_key="k")
    if "rate_limit_capacity" in settings:
        config.rate_limit_capacity = settings["rate_limit_capacity"]
    agent = velm_native.Agent.from_config(config)
    await agent.add_tool(velm_native.PythonTool("add", "Adds two numbers", "", ADD_SCHEMA, add))
    if settings.get("expose_shell"):
        await agent.add_bash_tool("shell", None)
    server = await agent.as_callable_server(settings["endpoint"], bus, expose_shell=bool(settings.get("expose_shell")))
    print("ready", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    del server
    await bus.close()
    print(json.dumps({"tool_calls": len(CALLS)}), flush=True)


if __name__ == "__main__":
    SETTINGS = json.loads(sys.argv[1])
    NAME = SETTINGS.get("name", "served")
    asyncio.run(main(SETTINGS))
