import asyncio

import pytest
import velm_native

from bus_helpers import on_local_bus

TOPIC = "pub/topic"


def test_create_checks_its_arguments_in_the_call():
    async def body(bus, _):
        with pytest.raises(TypeError):
            velm_native.Publisher.create("not a bus", "t")
        with pytest.raises(TypeError):
            velm_native.Publisher.create(bus, 3)

    on_local_bus(body, TOPIC)


def test_topic_is_kept_as_given_even_when_unusable():
    async def body(bus, _):
        publisher = await velm_native.Publisher.create(bus, "/not//canonical?")
        assert publisher.topic() == "/not//canonical?"
        with pytest.raises(RuntimeError, match="^Session error: "):
            await publisher.publish_text("x")

    on_local_bus(body, TOPIC)


def test_text_and_json_arrive_in_order():
    async def body(bus, subscriber):
        publisher = await velm_native.Publisher.create(bus, TOPIC)
        await publisher.publish_text("")
        await publisher.publish_json({"b": [1, 2.5], "a": None})
        await publisher.publish_json("s")
        texts = [await subscriber.recv_with_timeout_ms(5000) for _ in range(3)]
        assert texts == ["", '{"a":null,"b":[1,2.5]}', '"s"']

    on_local_bus(body, TOPIC)


def test_json_conversion_failure_raises_at_the_call_and_publishes_nothing():
    async def body(bus, subscriber):
        publisher = await velm_native.Publisher.create(bus, TOPIC)
        with pytest.raises(ValueError):
            publisher.publish_json(float("nan"))
        assert await subscriber.recv_with_timeout_ms(100) is None

    on_local_bus(body, TOPIC)


def test_concurrent_publishes_all_complete():
    async def body(bus, subscriber):
        publisher = await velm_native.Publisher.create(bus, TOPIC)
        await asyncio.gather(*(publisher.publish_text(str(i)) for i in range(20)))
        texts = {await subscriber.recv_with_timeout_ms(5000) for _ in range(20)}
        assert texts == {str(i) for i in range(20)}

    on_local_bus(body, TOPIC)
