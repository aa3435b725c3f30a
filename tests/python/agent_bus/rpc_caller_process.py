"""A process that calls served agents through a router, for the scale-out test. Settings come
as one JSON argument (listen, connect, endpoints, calls, runs, tag); it prints one JSON line: every answer,
with the endpoint it came from."""
import asyncio
import json
import sys

import velm_native


async def reach(client):
    for _ in range(200):
        try:
            return await client.list()
        except RuntimeError:
            await asyncio.sleep(0.05)
    raise SystemExit(f"never reached {client.endpoint()}")


async def main(settings):
    bus = await velm_native.Bus.create(velm_native.BusConfig(listen=settings["listen"], connect=settings["connect"]))
    agent = velm_native.Agent.from_config(velm_native.AgentConfig(name="caller", model="m", base_url="http://127.0.0.1:9",
                                                                  api_key="k"))
    clients = [await agent.rpc_client(endpoint, bus) for endpoint in settings["endpoints"]]
    for client in clients:
        await reach(client)

    async def call(client, n):
        return client.endpoint(), await client.call("add", json.dumps({"a": n, "b": settings["tag"]}))

    async def llm_run(client, n):
        return client.endpoint(), await client.llm_run(f"task {n}")

    work = [call(c, n) for c in clients for n in range(settings["calls"])]
    work += [llm_run(c, n) for c in clients for n in range(settings["runs"])]
    answers = await asyncio.gather(*work)
    print(json.dumps(answers), flush=True)
    await bus.close()


if __name__ == "__main__":
    asyncio.run(main(json.loads(sys.argv[1])))
