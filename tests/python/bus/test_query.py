"""Query, QueryStreamIterator and Caller against queryables served on the same bus."""

import asyncio
import random

import pytest
import velm_native

from bus_helpers import run
from serving_helpers import ask, collect, on_bus, serve

NO_REPLIES = "Query error: No replies received \u2014 query may have timed out or no callable is listening"


def test_query_and_caller_have_no_constructor():
    for cls in (velm_native.Query, velm_native.QueryStreamIterator, velm_native.Caller):
        with pytest.raises(TypeError):
            cls()


def test_arguments_are_checked_in_the_call():
    async def body(bus):
        with pytest.raises(TypeError, match="bus"):
            velm_native.Query.create("bus", "t")
        with pytest.raises(TypeError, match="topic"):
            velm_native.Query.create(bus, 1)
        with pytest.raises(TypeError, match="name"):
            velm_native.Caller.create(bus, None)
        query = await velm_native.Query.create(bus, "t")
        caller = await velm_native.Caller.create(bus, "t")
        for call in (lambda: query.query_text(1), lambda: query.stream_text(b"x"), lambda: caller.call_text(1.5),
                     lambda: query.query_text_timeout_ms(1, 5)):
            with pytest.raises(TypeError, match="payload"):
                call()
        for timeout in (-1, 2**64):
            with pytest.raises(OverflowError):
                query.query_text_timeout_ms("x", timeout)
        with pytest.raises(TypeError):
            query.query_text_timeout_ms("x", "5")

    on_bus(body)


def test_topic_is_kept_as_given():
    async def body(bus):
        for topic in ["a/b", "", "not a key?expr//"]:
            assert (await velm_native.Query.create(bus, topic)).topic() == topic

    on_bus(body)


def test_nothing_listening_gives_the_no_replies_error():
    async def body(bus):
        query = await velm_native.Query.create(bus, "q/nobody")
        with pytest.raises(RuntimeError) as raised:
            await query.query_text_timeout_ms("x", 200)
        assert str(raised.value) == NO_REPLIES
        assert await collect(await query.stream_text("x")) == []
        caller = await velm_native.Caller.create(bus, "q/nobody")
        with pytest.raises(RuntimeError) as raised:
            await caller.call_text("x")
        assert str(raised.value) == NO_REPLIES

    on_bus(body)


def test_a_slow_handler_past_the_timeout_gives_the_no_replies_error_after_about_the_timeout():
    async def slow(text):
        await asyncio.sleep(1)
        return text

    async def body(bus):
        keep = await serve(bus, "q/slow", "run", slow)
        loop = asyncio.get_running_loop()
        started = loop.time()
        with pytest.raises(RuntimeError) as raised:
            await ask(bus, "q/slow", "x", timeout_ms=200)
        assert str(raised.value) == NO_REPLIES
        assert 0.15 < loop.time() - started < 0.9
        del keep

    on_bus(body)


def test_a_huge_timeout_means_none():
    async def body(bus):
        keep = await serve(bus, "q/huge")
        assert await ask(bus, "q/huge", "x", timeout_ms=2**64 - 1) == "x"
        del keep

    on_bus(body)


def test_request_failures_reach_python_with_their_texts():
    async def body(bus):
        bad = await velm_native.Query.create(bus, "a?b")
        for call in (lambda: bad.query_text("x"), lambda: bad.stream_text("x"),
                     lambda: velm_native.Caller.create(bus, "a?b")):
            with pytest.raises(RuntimeError, match="^Session error: "):
                result = await call()
                await result.call_text("x")

    on_bus(body)


def test_caller_gets_the_handlers_error_when_only_errors_come():
    def fail(_):
        raise ValueError("bad")

    async def body(bus):
        callable_ = await velm_native.Callable.create(bus, "svc/fail")
        await callable_.run(fail)
        caller = await velm_native.Caller.create(bus, "svc/fail")
        with pytest.raises(RuntimeError) as raised:
            await caller.call_text("x")
        assert str(raised.value) == "Query error: Handler error: Query error: ValueError: bad"

    on_bus(body)


def test_caller_sends_and_returns_empty_texts():
    async def body(bus):
        callable_ = await velm_native.Callable.create(bus, "svc/echo")
        await callable_.start()
        caller = await velm_native.Caller.create(bus, "svc/echo")
        assert await caller.call_text("") == ""
        assert await asyncio.gather(*(caller.call_text(str(i)) for i in range(20))) == [str(i) for i in range(20)]

    on_bus(body)


def test_forty_replies_wait_in_an_unread_stream_and_arrive_in_order():
    sent = []

    def handler(request, sender):
        for i in range(40):
            sender.send(str(i))
            sent.append(i)

    async def body(bus):
        keep = await serve(bus, "q/unread", "run_stream", handler)
        iterator = await (await velm_native.Query.create(bus, "q/unread")).stream_text("x")
        for _ in range(200):
            if len(sent) == 40:
                break
            await asyncio.sleep(0.02)
        assert len(sent) == 40
        assert await collect(iterator) == [str(i) for i in range(40)]
        del keep

    on_bus(body)


def test_a_cancelled_query_drops_its_late_reply_quietly():
    """The reply of a query_text cancelled while its handler runs arrives after the cancel: it is
    dropped without an error, and the next query gets its own reply."""
    import sys
    import threading

    release = threading.Event()

    def handler(text):
        release.wait(10)
        return text.upper()

    async def body(bus):
        keep = await serve(bus, "q/cancelled", "run", handler)
        query = await velm_native.Query.create(bus, "q/cancelled")
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(query.query_text("a"), 0.05)
        release.set()
        assert await query.query_text("b") == "B"
        del keep

    unraisable, hook = [], sys.unraisablehook
    sys.unraisablehook = unraisable.append
    try:
        on_bus(body)
    finally:
        sys.unraisablehook = hook
    assert unraisable == []


def test_a_cancelled_query_lets_its_future_go_while_its_get_waits():
    """A query_text cancelled while its handler runs holds its future no longer: nothing is left to
    take the reply."""
    import gc
    import threading
    import time
    import weakref

    release = threading.Event()

    async def body(bus):
        keep = await serve(bus, "q/let-go", "run", lambda text: release.wait(60) and text)
        query = await velm_native.Query.create(bus, "q/let-go")
        future = query.query_text_timeout_ms("a", 120_000)  # far beyond the bound below
        let_go = weakref.ref(future)
        with pytest.raises(asyncio.TimeoutError):
            await asyncio.wait_for(future, 0.05)
        del future
        try:
            give_up = time.monotonic() + 10
            while gc.collect() is not None and let_go() is not None and time.monotonic() < give_up:
                await asyncio.sleep(0.01)
            assert let_go() is None, "the cancelled query still holds its future"
        finally:
            release.set()
        del keep

    on_bus(body)


def test_a_next_called_where_no_loop_runs_raises_and_takes_nothing():
    """From a thread with no running loop, __anext__ raises whether or not a chunk is at hand,
    and the chunks stay for the loop's calls."""
    import threading

    release, sent = threading.Event(), []

    def handler(request, sender):
        release.wait(10)
        for chunk in ("0", "1"):
            sender.send(chunk)
            sent.append(chunk)

    async def body(bus):
        keep = await serve(bus, "q/no-loop", "run_stream", handler)
        iterator = await (await velm_native.Query.create(bus, "q/no-loop")).stream_text("x")
        errors = []

        def call_without_loop():
            try:
                iterator.__anext__()
            except RuntimeError as error:
                errors.append(str(error))

        for round_ in range(40):
            if round_ == 1:
                release.set()
            caller = threading.Thread(target=call_without_loop)
            caller.start()
            caller.join()
            await asyncio.sleep(0.002 if len(sent) == 2 else 0.01)
        assert len(errors) == 40 and all("no running event loop" in e for e in errors)
        assert await collect(iterator) == ["0", "1"]
        del keep

    on_bus(body)


def test_cancelling_a_pending_next_loses_no_chunk():
    """Chunks trickle in while __anext__ calls are cancelled at random moments around their
    arrival: each cancelled call must leave its chunk to the next one."""
    count = 300
    producer_pauses = [0, 0.0003, 0.001, 0.002]
    consumer_pauses = [0, 0, 0.0001, 0.0005]  # mostly ahead of the producer, so calls wait

    def handler(request, sender):
        import time

        rng = random.Random(int(request))
        for i in range(count):
            sender.send(str(i))
            time.sleep(rng.choice(producer_pauses))

    async def body(bus):
        keep = await serve(bus, "q/cancel", "run_stream", handler)
        query = await velm_native.Query.create(bus, "q/cancel")
        rng = random.Random(7)
        for round_ in range(5):
            iterator = await query.stream_text(str(round_))
            received, cancelled = [], 0
            while True:
                pending = asyncio.ensure_future(iterator.__anext__())
                await asyncio.sleep(rng.choice(consumer_pauses))
                if not pending.done():
                    pending.cancel()
                    cancelled += 1
                try:
                    received.append(await pending)
                except asyncio.CancelledError:
                    continue
                except StopAsyncIteration:
                    break
            assert received == [str(i) for i in range(count)]
            assert cancelled > 0
        del keep

    on_bus(body, timeout=120)


def test_a_next_cancelled_after_its_chunk_came_leaves_it_to_the_call_after():
    """The chunk reaches a waiting call while the loop is busy; that call is cancelled and a
    new one made before the loop settles anything: the new call gets the chunk, in order."""
    import threading
    import time

    first, rest = threading.Event(), threading.Event()

    def handler(request, sender):
        first.wait(10)
        sender.send("0")
        rest.wait(10)
        sender.send("1")
        sender.send("2")

    async def body(bus):
        keep = await serve(bus, "q/late-cancel", "run_stream", handler)
        query = await velm_native.Query.create(bus, "q/late-cancel")
        for _ in range(10):
            first.clear()
            rest.clear()
            iterator = await query.stream_text("x")
            waiting = iterator.__anext__()
            first.set()
            time.sleep(0.1)  # the loop stays busy while the chunk is handed to the waiting call
            waiting.cancel()
            after = iterator.__anext__()
            rest.set()
            assert [await after] + await collect(iterator) == ["0", "1", "2"]
            assert waiting.cancelled()
        del keep

    on_bus(body)


def test_concurrent_nexts_share_out_the_chunks_without_loss_or_repeat():
    def handler(request, sender):
        for i in range(100):
            sender.send(str(i))

    async def body(bus):
        keep = await serve(bus, "q/shared", "run_stream", handler)
        iterator = await (await velm_native.Query.create(bus, "q/shared")).stream_text("x")

        async def drain(out):
            async for chunk in iterator:
                out.append(chunk)

        a, b = [], []
        await asyncio.gather(drain(a), drain(b))
        assert sorted(a + b, key=int) == [str(i) for i in range(100)]
        assert a == sorted(a, key=int) and b == sorted(b, key=int)
        del keep

    on_bus(body)


def test_an_iterator_dropped_early_leaves_the_queryable_serving():
    def handler(request, sender):
        for i in range(100):
            sender.send(str(i))

    async def body(bus):
        keep = await serve(bus, "q/dropped", "run_stream", handler)
        query = await velm_native.Query.create(bus, "q/dropped")
        iterator = await query.stream_text("x")
        assert await iterator.__anext__() == "0"
        del iterator
        assert len(await collect(await query.stream_text("x"))) == 100
        del keep

    on_bus(body)
