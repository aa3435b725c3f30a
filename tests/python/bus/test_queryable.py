"""The start rules of Queryable and Callable, and how long they serve."""

import asyncio

import pytest
import velm_native

from serving_helpers import ask, on_bus

NO_REPLIES = "Query error: No replies received \u2014 query may have timed out or no callable is listening"


def marker(name, calls):
    def handler(text):
        calls.append(name)
        return f"{name}:{text}"

    return handler


def test_classes_have_no_constructor_and_check_their_arguments():
    async def body(bus):
        for cls in (velm_native.Queryable, velm_native.Callable):
            with pytest.raises(TypeError):
                cls()
            with pytest.raises(TypeError):
                cls.create("not a bus", "t")
            with pytest.raises(TypeError):
                cls.create(bus, 5)
            served = await cls.create(bus, "args/" + cls.__name__)
            with pytest.raises(TypeError):
                served.run()

    on_bus(body)


def test_queryable_state_machine():
    calls = []

    async def body(bus):
        queryable = await velm_native.Queryable.create(bus, "qs/a", marker("A", calls))
        await queryable.start()
        with pytest.raises(RuntimeError, match="^Not connected$"):
            await queryable.start()
        with pytest.raises(RuntimeError, match="^Already started$"):
            await queryable.run(marker("B", calls))
        with pytest.raises(RuntimeError, match="^Already started$"):
            await queryable.run_stream(lambda text, sender: sender.send("C"))
        assert await ask(bus, "qs/a", "x") == "A:x"
        assert calls == ["A"]

    on_bus(body)


@pytest.mark.parametrize("how", ["run", "run_stream"])
def test_run_replaces_the_handler_of_create(how):
    calls = []

    def streaming(text, sender):
        calls.append("C")
        sender.send("C:" + text)

    async def body(bus):
        queryable = await velm_native.Queryable.create(bus, "qs/b", marker("A", calls))
        await getattr(queryable, how)(marker("B", calls) if how == "run" else streaming)
        expected = "B:x" if how == "run" else "C:x"
        assert await ask(bus, "qs/b", "x") == expected
        assert calls == [expected[0]]

    on_bus(body)


def test_concurrent_runs_start_exactly_one():
    calls = []

    async def body(bus):
        queryable = await velm_native.Queryable.create(bus, "qs/c")
        outcomes = await asyncio.gather(queryable.run(marker("A", calls)), queryable.run(marker("B", calls)),
                                        return_exceptions=True)
        assert outcomes.count(None) == 1
        failure = next(o for o in outcomes if o is not None)
        assert isinstance(failure, RuntimeError) and str(failure) == "Already started"
        winner = "A" if outcomes[0] is None else "B"
        assert await ask(bus, "qs/c", "x") == f"{winner}:x"

    on_bus(body)


def test_queryable_with_a_bad_topic_fails_create():
    async def body(bus):
        with pytest.raises(RuntimeError, match="^Query error: "):
            await velm_native.Queryable.create(bus, "a?b")

    on_bus(body)


@pytest.mark.parametrize("cls_name", ["Queryable", "Callable"])
def test_dropping_the_object_stops_serving(cls_name):
    async def body(bus):
        served = await getattr(velm_native, cls_name).create(bus, "qs/drop")
        await served.start()
        assert await ask(bus, "qs/drop", "x") == "x"
        del served
        with pytest.raises(RuntimeError) as raised:
            await ask(bus, "qs/drop", "x", timeout_ms=300)
        assert str(raised.value) == NO_REPLIES

    on_bus(body)


def test_callable_state_machine():
    calls = []

    async def body(bus):
        callable_ = await velm_native.Callable.create(bus, "cs/a", marker("A", calls))
        assert await callable_.is_started() is False
        await callable_.start()
        assert await callable_.is_started() is True
        for attempt in (callable_.start, lambda: callable_.run(marker("B", calls)),
                        lambda: callable_.run_json(marker("B", calls))):
            with pytest.raises(RuntimeError, match="^Already started$"):
                await attempt()
        assert await ask(bus, "cs/a", "x") == "A:x"
        assert calls == ["A"]
        assert not hasattr(callable_, "run_stream")

    on_bus(body)


def test_callable_with_a_bad_uri_fails_each_start_and_stays_startable():
    async def body(bus):
        callable_ = await velm_native.Callable.create(bus, "cs/bad?uri")
        for attempt in (callable_.start, callable_.start, lambda: callable_.run(str.upper)):
            with pytest.raises(RuntimeError, match="^Query error: "):
                await attempt()
            assert await callable_.is_started() is False

    on_bus(body)


def test_callable_run_json_replaces_the_handler_of_create():
    calls = []

    async def body(bus):
        callable_ = await velm_native.Callable.create(bus, "cs/json", marker("A", calls))
        await callable_.run_json(lambda value: {"got": value})
        assert await ask(bus, "cs/json", "[1]") == '{"got":[1]}'
        assert calls == []

    on_bus(body)


def test_is_started_seen_with_a_start_is_before_or_after_it():
    async def body(bus):
        for i in range(20):
            callable_ = await velm_native.Callable.create(bus, f"cs/race/{i}")
            seen, _ = await asyncio.gather(callable_.is_started(), callable_.start())
            assert seen in (True, False)
            assert await callable_.is_started() is True

    on_bus(body)


def test_queries_are_served_one_at_a_time_in_arrival_order():
    order = []

    async def slow(text):
        order.append(("start", text))
        await asyncio.sleep(0.05)
        order.append(("end", text))
        return text

    async def body(bus):
        queryable = await velm_native.Queryable.create(bus, "qs/order")
        await queryable.run(slow)
        query = await velm_native.Query.create(bus, "qs/order")
        first = asyncio.ensure_future(query.query_text("1"))
        while not order:
            await asyncio.sleep(0.005)
        rest = [asyncio.ensure_future(query.query_text(t)) for t in ("2", "3")]
        assert await asyncio.gather(first, *rest) == ["1", "2", "3"]
        assert order[:2] == [("start", "1"), ("end", "1")]
        assert [step for step, _ in order] == ["start", "end"] * 3

    on_bus(body)
