"""Whole numbers at the edges of the 64-bit range through each way JSON crosses into and out of
Python: a publication, a query handler's result and a served agent's Python tool result."""
import json

import pytest
import velm_native

from bus_helpers import run
from served_agents import on_served

RANGE_ERROR = "int is outside the 64-bit range -9223372036854775808..18446744073709551615 of JSON whole numbers"
FITS = [-2**63, 2**63 - 1, 2**63, 2**64 - 1]
OUTSIDE = [2**64, -2**63 - 1]


async def published(bus, value):
    subscriber = await velm_native.Subscriber.create(bus, "json/edge")
    publisher = await velm_native.Publisher.create(bus, "json/edge")
    await publisher.publish_json({"n": value})
    return (await subscriber.recv_json_with_timeout_ms(5000))["n"]


async def handled(bus, value):
    queryable = await velm_native.Queryable.create(bus, "json/handler")
    await queryable.run_json(lambda request: {"n": value, "request": request})
    query = await velm_native.Query.create(bus, "json/handler")
    try:
        reply = json.loads(await query.query_text(json.dumps({"n": value})))
    finally:
        del queryable
    assert reply["request"] == {"n": value}
    return reply["n"]


async def tool_result(client, value):
    return (await client.call("edge", json.dumps({"n": value})))["n"]


# Each path, with what a value outside the range raises: its type and the start of its text.
PATHS = {
    "publish_json and recv_json": (published, OverflowError, ""),
    "run_json handler": (handled, RuntimeError, "Query error: Handler error: Query error: OverflowError: "),
    "served Python tool": (tool_result, None, None),  # JSON text both ways: never a Python int past the range
}
CASES = [(path, value) for path in PATHS for value in FITS] + \
        [(path, value) for path, (_, error, _) in PATHS.items() if error for value in OUTSIDE]


@pytest.mark.parametrize("path, value", CASES, ids=[f"{path}: {value}" for path, value in CASES])
def test_whole_numbers_travel_as_64_bit_integers_and_past_them_fail_naming_the_range(isolated_env, path, value):
    travel, error, text = PATHS[path]

    async def body(client, bus):
        return await travel(client if travel is tool_result else bus, value)

    config = velm_native.AgentConfig(name="served", model="m", base_url="http://127.0.0.1:9", api_key="k")
    tool = velm_native.PythonTool("edge", "Echoes n", "", "{}", lambda args: json.dumps({"n": args["n"]}))
    if value in FITS:
        got = run(on_served(velm_native.Agent.from_config(config), tool, body))
        assert (got, type(got)) == (value, int)
    else:
        with pytest.raises(error) as raised:
            run(on_served(velm_native.Agent.from_config(config), tool, body))
        assert str(raised.value) == text + RANGE_ERROR
