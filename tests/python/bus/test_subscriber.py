import asyncio
import queue
import threading
import time

import pytest
import velm_native
import zenoh

from bus_helpers import (PROBE_BYTES, assert_numbered_in_order, encode, linked, on_local_bus, read_with_random_cancels,
                         run, send_numbered_steadily, until)

TOPIC = "sub/topic"


def scenario_of(body):
    on_local_bus(body, TOPIC)


def child_scenario(body, timeout: float = 60):
    """For a scenario that may hang its event loop for ever: run in a thread of its own, so a
    hang fails the test instead of stopping the run."""
    failure = []

    def run():
        try:
            scenario_of(body)
        except BaseException as e:  # noqa: BLE001 - reported below
            failure.append(e)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(timeout)
    assert not thread.is_alive(), "the scenario hung"
    if failure:
        raise failure[0]


def test_invalid_topic_fails_create():
    async def body(bus, _):
        with pytest.raises(RuntimeError, match="^Subscriber error: "):
            await velm_native.Subscriber.create(bus, "a//b")

    scenario_of(body)


@pytest.mark.parametrize("timeout", [-1, 2**64, "5"], ids=["negative", "beyond-64-bits", "str"])
def test_timeout_argument_is_checked_in_the_call(timeout):
    async def body(_, subscriber):
        with pytest.raises((TypeError, OverflowError)):
            subscriber.recv_with_timeout_ms(timeout)

    scenario_of(body)


def test_zero_timeout_returns_a_queued_message_or_none_at_once():
    async def body(bus, subscriber):
        assert await subscriber.recv_with_timeout_ms(0) is None
        await bus.publish_text(TOPIC, "queued")
        assert await subscriber.recv_with_timeout_ms(0) == "queued"

    scenario_of(body)


def test_json_receive():
    async def body(bus, subscriber):
        await bus.publish_text(TOPIC, '{"a": [1, 2.5, "x"], "b": {"c": true}}')
        await bus.publish_text(TOPIC, "null")
        await bus.publish_text(TOPIC, "not json")
        await bus.publish_text(TOPIC, "after")
        assert await subscriber.recv_json_with_timeout_ms(5000) == {"a": [1, 2.5, "x"], "b": {"c": True}}
        assert await subscriber.recv_json_with_timeout_ms(5000) is None
        with pytest.raises(RuntimeError, match="line 1 column"):
            await subscriber.recv_json_with_timeout_ms(5000)
        assert await subscriber.recv() == "after"

    scenario_of(body)


def test_stop_ends_a_pending_receive_and_later_ones():
    async def body(bus, subscriber):
        pending = asyncio.ensure_future(subscriber.recv())
        await asyncio.sleep(0.05)
        assert await subscriber.stop() is None
        assert await pending is None
        await bus.publish_text(TOPIC, "too late")
        assert await subscriber.recv() is None
        assert await subscriber.stop() is None

    scenario_of(body)


def test_stop_ends_a_running_loop():
    async def body(bus, subscriber):
        seen = []
        loop = asyncio.ensure_future(subscriber.run(seen.append))
        await bus.publish_text(TOPIC, "one")
        while not seen:
            await asyncio.sleep(0.01)
        await subscriber.stop()
        assert await loop is None
        assert seen == ["one"]

    scenario_of(body)


def test_run_calls_back_on_a_runtime_thread_and_raises_what_the_callback_raises():
    async def body(bus, subscriber):
        calls = []

        def callback(text):
            calls.append((text, threading.get_ident()))
            if text == "stop":
                raise KeyError("stop")

        loop = asyncio.ensure_future(subscriber.run(callback))
        for text in ["a", "b", "stop", "after"]:
            await bus.publish_text(TOPIC, text)
        with pytest.raises(KeyError):
            await loop
        assert [text for text, _ in calls] == ["a", "b", "stop"]
        assert threading.get_ident() not in {thread for _, thread in calls}
        assert await subscriber.recv() == "after"

    scenario_of(body)


@pytest.mark.parametrize("method", ["run", "run_json"])
def test_run_awaits_the_coroutines_an_async_callback_returns_one_at_a_time(method):
    async def body(bus, subscriber):
        ran = []

        async def callback(value):
            ran.append(("start", value))
            await asyncio.sleep(0.01)
            ran.append(("end", value))

        loop = asyncio.ensure_future(getattr(subscriber, method)(callback))
        for value in ("1", "2", "3"):
            await bus.publish_text(TOPIC, value)
        while len(ran) < 6:
            await asyncio.sleep(0.01)
        await subscriber.stop()
        await loop
        parsed = [1, 2, 3] if method == "run_json" else ["1", "2", "3"]
        assert ran == [(step, v) for v in parsed for step in ("start", "end")]

    scenario_of(body)


def test_run_ends_with_the_exception_of_an_async_callback():
    async def body(bus, subscriber):
        async def callback(text):
            raise ValueError(text)

        loop = asyncio.ensure_future(subscriber.run(callback))
        await bus.publish_text(TOPIC, "bad")
        with pytest.raises(ValueError, match="bad"):
            await loop

    scenario_of(body)


def test_cancelling_a_loop_while_its_async_callback_runs_loses_nothing():
    # The callback's coroutine runs to its end; the messages behind it stay queued, in order.
    async def body(bus, subscriber):
        for i in range(20):
            started, release, ran = threading.Event(), threading.Event(), []

            async def callback(text):
                ran.append(text)
                started.set()
                while not release.is_set():
                    await asyncio.sleep(0.001)

            loop = asyncio.ensure_future(subscriber.run(callback))
            for n in range(3):
                await bus.publish_text(TOPIC, f"{i}.{n}")
            assert await asyncio.to_thread(started.wait, 5)
            loop.cancel()
            with pytest.raises(asyncio.CancelledError):
                await loop
            release.set()
            assert [await subscriber.recv_with_timeout_ms(5000) for _ in range(2)] == [f"{i}.1", f"{i}.2"]
            assert ran == [f"{i}.0"]

    child_scenario(body)


@pytest.mark.parametrize("rounds, blocked", [(3, 1.0), (150, 0.02)], ids=["one-second", "many-short"])
def test_a_loop_cancelled_while_its_callback_runs_stops_for_good_before_the_event_loop_hears_of_it(rounds, blocked):
    # The callback ends while the event loop is held up right after the cancel, so the loop
    # learns of it from the future alone: it must take nothing more, not spin until the event
    # loop runs the future's callbacks, and leave the next message first in line.
    async def body(bus, subscriber):
        cpu_while_blocked = 0.0
        for i in range(rounds):
            started, release = threading.Event(), threading.Event()

            def callback(_):
                started.set()
                release.wait(10)

            loop = asyncio.ensure_future(subscriber.run(callback))
            for n in range(3):
                await bus.publish_text(TOPIC, f"{i}.{n}")
            assert await asyncio.to_thread(started.wait, 5)
            loop.cancel()
            release.set()
            cpu = time.process_time()
            time.sleep(blocked)  # the event loop gets no turn
            cpu_while_blocked += time.process_time() - cpu
            with pytest.raises(asyncio.CancelledError):
                await loop
            assert [await subscriber.recv_with_timeout_ms(5000) for _ in range(2)] == [f"{i}.1", f"{i}.2"]
        assert cpu_while_blocked < 0.25 * rounds * blocked

    child_scenario(body)


def test_run_with_a_non_callable_fails_at_the_first_message():
    async def body(bus, subscriber):
        loop = asyncio.ensure_future(subscriber.run(42))
        await asyncio.sleep(0.05)
        assert not loop.done()
        await bus.publish_text(TOPIC, "x")
        with pytest.raises(TypeError):
            await loop

    scenario_of(body)


def test_run_json_ends_on_text_that_is_not_json_and_the_subscriber_stays_usable():
    async def body(bus, subscriber):
        seen = []
        loop = asyncio.ensure_future(subscriber.run_json(seen.append))
        for text in ['{"k": 1}', "oops", "next"]:
            await bus.publish_text(TOPIC, text)
        with pytest.raises(RuntimeError):
            await loop
        assert seen == [{"k": 1}]
        assert await subscriber.recv() == "next"

    scenario_of(body)


def test_concurrent_receives_each_get_one_message():
    async def body(bus, subscriber):
        first, second = asyncio.ensure_future(subscriber.recv()), asyncio.ensure_future(subscriber.recv())
        await bus.publish_text(TOPIC, "m1")
        await bus.publish_text(TOPIC, "m2")
        assert sorted(await asyncio.gather(first, second)) == ["m1", "m2"]

    scenario_of(body)


def test_cancelling_a_pending_receive_loses_no_message():
    async def body(bus, subscriber):
        pending = asyncio.ensure_future(subscriber.recv())
        await asyncio.sleep(0.05)
        pending.cancel()
        with pytest.raises(asyncio.CancelledError):
            await pending
        await asyncio.sleep(0)  # the loop hands the cancellation to the native task on its next turn
        await bus.publish_text(TOPIC, "kept")
        assert await subscriber.recv_with_timeout_ms(5000) == "kept"

    scenario_of(body)


def test_a_cancelled_receive_gives_its_message_back_first_in_line():
    # No pause between the cancel and the publish: the message may reach the receive that is
    # being cancelled, which must hand it back.
    async def body(bus, subscriber):
        for i in range(50):
            pending = asyncio.ensure_future(subscriber.recv())
            await asyncio.sleep(0.002)
            pending.cancel()
            await bus.publish_text(TOPIC, f"kept {i}")
            with pytest.raises(asyncio.CancelledError):
                await pending
            assert await subscriber.recv_with_timeout_ms(5000) == f"kept {i}"

    scenario_of(body)


def with_their_publisher(body):
    """Runs body(bus, subscriber, publisher): our subscriber and an eclipse-zenoh peer's publisher
    on TOPIC, whose puts wait rather than drop under load, once its puts reach us."""

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            subscriber = await velm_native.Subscriber.create(bus, TOPIC)
            publisher = peer.declare_publisher(TOPIC, congestion_control=zenoh.CongestionControl.BLOCK)
            reached = []

            async def probe():
                publisher.put(PROBE_BYTES)
                if await subscriber.recv_with_timeout_ms(50) is not None:
                    reached.append(True)

            await until(lambda: reached, probe)
            while await subscriber.recv_with_timeout_ms(100) is not None:
                pass
            await body(bus, subscriber, publisher)
            publisher.undeclare()

    run(scenario(), 60)


def test_a_receive_cancelled_after_its_message_came_leaves_the_order_as_sent():
    """Their peer publishes two messages while a receive waits. The first reaches that receive
    while the loop is busy, so it waits in the loop's queue when the receive is cancelled: the
    next two receives get both, in the order sent."""

    async def body(bus, subscriber, publisher):
        probe = await velm_native.Subscriber.create(bus, TOPIC)
        probed = queue.Queue()
        probing = asyncio.ensure_future(probe.run(probed.put))
        for i in range(20):
            first = subscriber.recv()
            publisher.put(encode(f"{i}.1"))
            publisher.put(encode(f"{i}.2"))
            # The loop stays busy until the probe, served from the same delivery, has both.
            while probed.get(timeout=5) != f"{i}.2":
                pass
            first.cancel()
            assert [await subscriber.recv_with_timeout_ms(5000) for _ in range(2)] == [f"{i}.1", f"{i}.2"]
        await probe.stop()
        await probing

    with_their_publisher(body)


def test_receives_cancelled_at_random_against_their_steady_publisher_keep_every_message_in_order():
    count = 10_000

    async def body(bus, subscriber, publisher):
        publishing = asyncio.ensure_future(asyncio.to_thread(send_numbered_steadily, publisher.put, count, 5))
        got, cancelled = await read_with_random_cancels(lambda: subscriber.recv_with_timeout_ms(5000), count, 11)
        await publishing
        assert_numbered_in_order(got, count)
        assert await subscriber.recv_with_timeout_ms(200) is None, "a message came twice"
        assert cancelled > 1000

    with_their_publisher(body)


def test_receives_timed_out_by_wait_for_lose_nothing_against_a_steady_publisher():
    count = 300

    async def body(bus, subscriber):
        async def publish():
            for i in range(count):
                await bus.publish_text(TOPIC, str(i))
                await asyncio.sleep(0.002)

        publishing = asyncio.ensure_future(publish())
        got = []
        while not publishing.done():
            try:
                got.append(await asyncio.wait_for(subscriber.recv(), 0.002))
            except asyncio.TimeoutError:
                pass
        while (text := await subscriber.recv_with_timeout_ms(200)) is not None:
            got.append(text)
        assert sorted(got, key=int) == [str(i) for i in range(count)], f"{count - len(got)} lost"

    scenario_of(body)


def test_calls_made_where_no_loop_runs_change_nothing():
    async def body(bus, subscriber):
        await bus.publish_text(TOPIC, "still queued")
        for call in (subscriber.recv, subscriber.stop, lambda: subscriber.recv_with_timeout_ms(0)):
            with pytest.raises(RuntimeError, match="no running event loop"):
                await asyncio.to_thread(call)
        assert await subscriber.recv_with_timeout_ms(5000) == "still queued"

    scenario_of(body)


@pytest.mark.parametrize("raised", [StopIteration("done"), StopAsyncIteration(), KeyboardInterrupt()],
                         ids=["StopIteration", "StopAsyncIteration", "KeyboardInterrupt"])
def test_any_exception_from_a_callback_ends_the_loop(raised):
    async def body(bus, subscriber):
        def callback(_):
            raise raised

        loop = asyncio.ensure_future(subscriber.run(callback))
        await bus.publish_text(TOPIC, "x")
        with pytest.raises(BaseException) as caught:
            await asyncio.wait_for(loop, 10)
        assert type(raised).__name__ in repr(caught.value) + repr(caught.value.__cause__)

    scenario_of(body)


def test_cancelling_a_loop_ends_it_under_steady_traffic():
    async def body(bus, subscriber):
        calls = []
        loop = asyncio.ensure_future(subscriber.run(calls.append))
        flooding = True

        async def flood():
            i = 0
            while flooding:
                await bus.publish_text(TOPIC, str(i))
                i += 1
                if i % 20 == 0:
                    await asyncio.sleep(0)

        flooder = asyncio.ensure_future(flood())
        while len(calls) < 100:
            await asyncio.sleep(0.01)
        loop.cancel()
        with pytest.raises(asyncio.CancelledError):
            await asyncio.wait_for(loop, 5)
        await asyncio.sleep(0.05)  # a callback already under way when the cancel came may finish
        after_cancel = len(calls)
        await asyncio.sleep(0.3)
        flooding = False
        await flooder
        assert len(calls) == after_cancel
        # What the loop did not take is still there, in order.
        first = await subscriber.recv_with_timeout_ms(1000)
        assert first is not None and int(first) == int(calls[-1]) + 1

    scenario_of(body)


def test_slow_callbacks_do_not_hold_up_other_receives():
    async def body(bus, subscriber):
        loops = []
        subscribers = [await velm_native.Subscriber.create(bus, f"slow/{i}") for i in range(16)]
        for i, slow in enumerate(subscribers):
            loops.append(asyncio.ensure_future(slow.run(lambda _: time.sleep(1.5))))
            await bus.publish_text(f"slow/{i}", "x")
        await asyncio.sleep(0.1)
        started = time.monotonic()
        assert await subscriber.recv_with_timeout_ms(100) is None
        assert time.monotonic() - started < 1.0
        for slow in subscribers:
            await slow.stop()
        await asyncio.gather(*loops)

    scenario_of(body)


def test_many_unread_messages_block_neither_publisher_nor_other_topics():
    # A local put delivers to the session's own subscribers inside the call.
    async def body(bus, subscriber):
        other = await velm_native.Subscriber.create(bus, "other/topic")
        waiting = asyncio.ensure_future(other.recv())
        publisher = await velm_native.Publisher.create(bus, TOPIC)
        for i in range(300):
            await asyncio.wait_for(bus.publish_text(TOPIC, f"b{i}"), 5)
            await asyncio.wait_for(publisher.publish_text(f"p{i}"), 5)
        await asyncio.wait_for(bus.publish_text("other/topic", "through"), 5)
        assert await asyncio.wait_for(waiting, 5) == "through"
        got = [await subscriber.recv() for _ in range(600)]
        assert got[:2] == ["b0", "p0"] and got[-2:] == ["b299", "p299"]

    child_scenario(body)
