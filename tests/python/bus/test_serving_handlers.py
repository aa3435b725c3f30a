"""What a query gets back from each kind of Python handler, served by Queryable and Callable."""

import asyncio
import math
import threading

import pytest
import velm_native

from serving_helpers import ask, collect, on_bus, serve


def upper(text):
    return text.upper()


async def async_upper(text):
    await asyncio.sleep(0)
    return text.upper()


def raise_bad(_):
    raise ValueError("bad")


async def async_raise_bad(_):
    raise ValueError("bad")


def identity(value):
    return value


# (id, how, handler, request, reply or the start of the RuntimeError text)
OUTCOMES = [
    ("echo", "start", None, "hello", "hello"),
    ("text", "run", upper, "hello", "HELLO"),
    ("async-text", "run", async_upper, "hello", "HELLO"),
    ("empty-text", "run", identity, "", ""),
    ("not-a-str", "run", lambda _: 42, "x", "!Query error: Handler error: Query error: Query error: TypeError: "),
    ("raises", "run", raise_bad, "x", "!Query error: Handler error: Query error: ValueError: bad"),
    ("async-raises", "run", async_raise_bad, "x", "!Query error: Handler error: Query error: ValueError: bad"),
    ("not-callable", "run", 42, "x", "!Query error: Handler error: Query error: TypeError: "),
    ("json", "run_json", identity, '{"b": 1, "a": [true, null]}', '{"a":[true,null],"b":1}'),
    ("async-json", "run_json", lambda v: asyncio.sleep(0, v), '[1, 2.5, "x"]', '[1,2.5,"x"]'),
    ("json-null", "run_json", identity, "null", "null"),
    ("not-json", "run_json", identity, "not json", "!Query error: Handler error: Query error: RuntimeError: "),
    ("nan", "run_json", lambda _: math.nan, "1",
     "!Query error: Handler error: Query error: ValueError: Float must be a finite number for JSON conversion"),
    ("unsupported", "run_json", lambda _: {1, 2}, "1",
     "!Query error: Handler error: Query error: ValueError: Unsupported Python value for JSON conversion: "),
]


@pytest.mark.parametrize(("how", "handler", "request_text", "expected"), [case[1:] for case in OUTCOMES],
                         ids=[case[0] for case in OUTCOMES])
@pytest.mark.parametrize("serving", ["Queryable", "Callable"])
def test_handler_outcomes(serving, how, handler, request_text, expected):
    async def body(bus):
        if serving == "Queryable":
            keep = await serve(bus, "h/topic", how, handler)
        else:
            keep = await velm_native.Callable.create(bus, "h/topic")
            await (keep.start() if how == "start" else getattr(keep, how)(handler))
        if expected.startswith("!"):
            with pytest.raises(RuntimeError) as raised:
                await ask(bus, "h/topic", request_text)
            assert str(raised.value).startswith(expected[1:])
        else:
            assert await ask(bus, "h/topic", request_text) == expected
        del keep

    on_bus(body)


def test_create_with_a_handler_answers_with_it():
    async def body(bus):
        for cls, address in [(velm_native.Queryable, "c/q"), (velm_native.Callable, "c/c")]:
            served = await cls.create(bus, address, upper)
            await served.start()
            assert await ask(bus, address, "abc") == "ABC"

    on_bus(body)


SERVING = []  # a Queryable serves as long as it is referenced


async def streamed(bus, handler, request="x"):
    SERVING.append(await serve(bus, "s/topic", "run_stream", handler))
    query = await velm_native.Query.create(bus, "s/topic")
    return await query.stream_text(request)


@pytest.fixture(autouse=True)
def _release_serving():
    yield
    SERVING.clear()


def test_stream_chunks_arrive_in_order_and_the_query_ends():
    def handler(request, sender):
        for chunk in ("a", "b", "c"):
            sender.send(chunk + request)

    async def body(bus):
        iterator = await streamed(bus, handler, "!")
        assert await collect(iterator) == ["a!", "b!", "c!"]
        with pytest.raises(StopAsyncIteration, match="Stream exhausted"):
            await iterator.__anext__()

    on_bus(body)


def test_an_async_stream_handler_is_awaited():
    async def handler(request, sender):
        for chunk in ("a", "b"):
            await asyncio.sleep(0)
            sender.send(chunk)

    async def body(bus):
        assert await collect(await streamed(bus, handler)) == ["a", "b"]

    on_bus(body)


@pytest.mark.parametrize("is_async", [False, True], ids=["sync", "async"])
def test_a_raising_stream_handler_ends_the_stream_with_an_error_after_its_chunks(is_async):
    def body_of_handler(sender):
        sender.send("a")
        raise ValueError("bad")

    def handler(request, sender):
        body_of_handler(sender)

    async def async_handler(request, sender):
        body_of_handler(sender)

    async def body(bus):
        iterator = await streamed(bus, async_handler if is_async else handler)
        assert await iterator.__anext__() == "a"
        with pytest.raises(RuntimeError) as raised:
            await iterator.__anext__()
        assert str(raised.value) == "Query error: Stream handler error: ValueError: bad"
        with pytest.raises(StopAsyncIteration, match="Stream complete"):
            await iterator.__anext__()
        with pytest.raises(StopAsyncIteration, match="Stream exhausted"):
            await iterator.__anext__()
        # The plain query takes the chunk and skips the error.
        assert await ask(bus, "s/topic", "x") == "a"

    on_bus(body)


def test_send_refuses_a_chunk_that_is_not_a_str():
    seen = []

    def handler(request, sender):
        try:
            sender.send(b"bytes")
        except TypeError as error:
            seen.append(str(error))
        sender.send("after")

    async def body(bus):
        assert await collect(await streamed(bus, handler)) == ["after"]
        assert seen and "chunk" in seen[0]

    on_bus(body)


def test_a_handler_may_send_far_more_chunks_than_the_channel_holds():
    count = 1000

    def handler(request, sender):
        for i in range(count):
            sender.send(str(i))

    async def body(bus):
        assert await collect(await streamed(bus, handler)) == [str(i) for i in range(count)]

    on_bus(body)


async def next_still_pending(iterator):
    """The iterator's next chunk as a future, once it has not come within a moment: the handler
    has returned, but its sender lives on, so the query is still open."""
    late = asyncio.ensure_future(iterator.__anext__())
    done, _ = await asyncio.wait({late}, timeout=0.2)
    assert not done
    return late


def test_a_kept_sender_holds_its_query_until_closed_and_then_refuses_to_send():
    kept = []

    def handler(request, sender):
        sender.send("first")
        kept.append(sender)

    async def body(bus):
        iterator = await streamed(bus, handler)
        assert await iterator.__anext__() == "first"
        late = await next_still_pending(iterator)
        await asyncio.to_thread(kept[0].send, "late")
        assert await late == "late"
        kept[0].close()
        with pytest.raises(StopAsyncIteration, match="Stream complete"):
            await iterator.__anext__()
        with pytest.raises(RuntimeError, match="^channel closed$"):
            kept[0].send("after close")
        # The queryable goes on with the next query, which ends when its own kept sender closes.
        second = asyncio.ensure_future(collect(await (await velm_native.Query.create(bus, "s/topic")).stream_text("x")))
        for _ in range(500):
            if len(kept) == 2:
                break
            await asyncio.sleep(0.01)
        kept[1].close()
        assert await second == ["first"]

    on_bus(body)


def test_a_sender_handed_to_a_thread_keeps_the_stream_open_until_the_thread_lets_it_go():
    go = threading.Event()

    def send_later(sender):
        if go.wait(30):
            sender.send("from the thread")
        # The thread's reference goes as it ends, and with it the last copy: no close().

    def handler(request, sender):
        sender.send("from the handler")
        threading.Thread(target=send_later, args=(sender,)).start()

    async def body(bus):
        iterator = await streamed(bus, handler)
        assert await iterator.__anext__() == "from the handler"
        late = await next_still_pending(iterator)
        go.set()
        assert await late == "from the thread"
        with pytest.raises(StopAsyncIteration):
            await asyncio.wait_for(iterator.__anext__(), 30)

    on_bus(body)


def test_a_sender_kept_without_close_stops_at_the_query_timeout_and_later_sends_fail():
    kept = []

    def handler(request, sender):
        kept.append(sender)

    async def body(bus):
        iterator = await streamed(bus, handler)
        # The serving side's limit and the get's own time-out end it at about the same time;
        # the time-out reads as it does for a single query.
        try:
            assert await collect(iterator) == []
        except RuntimeError as error:
            assert str(error) == "Query error: No replies received \u2014 query may have timed out or no callable is listening"
        for _ in range(200):
            try:
                kept[0].send("too late")
            except RuntimeError as error:
                assert str(error) == "channel closed"
                return
            await asyncio.sleep(0.05)
        raise AssertionError("the kept sender was never let go")

    on_bus(body)


def test_stream_sender_has_no_constructor_and_documents_itself():
    with pytest.raises(TypeError):
        velm_native.StreamSender()
    assert velm_native.StreamSender.__doc__.startswith("Python-exposed sender for streaming query replies.")
