"""Bus creation, publishing and closing."""

import asyncio
import math
import socket

import pytest
import velm_native

from bus_helpers import free_port, on_local_bus, run, until, zenoh_config

import zenoh


def test_bus_has_no_constructor():
    with pytest.raises(TypeError):
        velm_native.Bus()


def test_create_refuses_a_config_of_another_kind():
    async def scenario():
        with pytest.raises(TypeError):
            velm_native.Bus.create("peer")

    run(scenario())


def test_create_reads_the_bus_section_of_the_configuration_files(tmp_path):
    port = free_port()
    conf = tmp_path / "home" / ".kesh" / "conf"
    conf.mkdir(parents=True)
    (conf / "bus.toml").write_text(f'[bus]\nmode = "router"\nlisten = ["tcp/127.0.0.1:{port}"]\n')

    async def scenario():
        bus = await velm_native.Bus.create()
        peer = zenoh.open(zenoh_config(connect=[f"tcp/127.0.0.1:{port}"]))
        try:
            received = []
            sub = peer.declare_subscriber("files/topic", lambda s: received.append(s.payload.to_bytes()))
            await until(lambda: received, lambda: bus.publish_text("files/topic", "hi"))
            sub.undeclare()
        finally:
            await bus.close()
            peer.close()

    run(scenario())


@pytest.mark.parametrize("endpoint", ["127.0.0.1:7447", "not an endpoint"], ids=["no-protocol", "garbage"])
def test_a_configuration_the_library_refuses_fails_the_create(endpoint):
    # Falling back to the defaults would listen on every interface and scout by multicast.
    async def scenario():
        with pytest.raises(RuntimeError, match="^Session error: .+"):
            await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))

    run(scenario())


def test_a_session_that_cannot_open_fails_the_create():
    async def scenario():
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            endpoint = f"tcp/127.0.0.1:{taken.getsockname()[1]}"
            with pytest.raises(RuntimeError, match="^Session error: "):
                await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))

    run(scenario())


def test_publish_text_and_json_reach_a_subscriber():
    async def body(bus, subscriber):
        await bus.publish_text("bus/topic", "")
        await bus.publish_json("bus/topic", {"b": 2, "a": "é"})
        await bus.publish_json("bus/topic", None)
        await bus.publish_json("bus/topic", "quoted")
        texts = [await subscriber.recv_with_timeout_ms(5000) for _ in range(4)]
        assert texts == ["", '{"a":"é","b":2}', "null", '"quoted"']

    on_local_bus(body, "bus/topic")


@pytest.mark.parametrize(
    ("call", "error"),
    [
        (lambda bus: bus.publish_text(1, "x"), TypeError),
        (lambda bus: bus.publish_text("t", b"x"), TypeError),
        (lambda bus: bus.publish_json("t", math.nan), ValueError),
        (lambda bus: bus.publish_json("t", object()), ValueError),
    ],
    ids=["topic-int", "payload-bytes", "json-nan", "json-object"],
)
def test_publish_refuses_bad_arguments_at_the_call(call, error):
    async def body(bus, subscriber):
        with pytest.raises(error):
            call(bus)
        assert await subscriber.recv_with_timeout_ms(50) is None

    on_local_bus(body, "t")


def test_invalid_topic_fails_when_publishing():
    async def body(bus, _):
        with pytest.raises(RuntimeError, match="^Session error: "):
            await bus.publish_text("a//b", "x")

    on_local_bus(body, "bus/topic")


def test_close_twice_and_publish_after_close():
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        assert await bus.close() is None
        assert await bus.close() is None
        with pytest.raises(RuntimeError, match="^Session error: "):
            await bus.publish_text("bus/topic", "x")

    run(scenario())


def test_publishes_of_one_task_reach_the_wire_in_call_order():
    # Creating a subscriber holds the bus lock for a moment; publishes made meanwhile wait
    # for it, and later ones must not overtake them when they find it free.
    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        try:
            subscriber = await velm_native.Subscriber.create(bus, "order/topic")
            for round_ in range(200):
                creating = velm_native.Subscriber.create(bus, f"order/other{round_}")
                sent = [bus.publish_text("order/topic", f"{round_}.{i}") for i in range(4)]
                await asyncio.gather(creating, *sent)
                got = [await subscriber.recv_with_timeout_ms(5000) for _ in range(4)]
                assert got == [f"{round_}.{i}" for i in range(4)], got
        finally:
            await bus.close()

    run(scenario())
