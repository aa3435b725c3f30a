"""The README's code for other Zenoh libraries, run as written by an eclipse-zenoh program
against our bus: publications, queries and replies both ways, plain error replies, raw texts,
and streams opened with a deadline and cancelled with a notice."""
import asyncio
import itertools
import time

import pytest
import velm_native
import zenoh

from bus_helpers import (CODEC_EXAMPLES, PROBE_TEXT, README, linked, readme_section_code, run, their_puts_read_by, until,
                         until_we_reach)
from serving_helpers import endless_stream_timed, serve

# Short texts (in the root), exactly 8 bytes, longer ones, multi-byte characters, fragments.
TEXTS = ["", "hi", "hello", "abcdefgh", "abcdefghi", "h\u00e9llo \U0001F600", "z" * 70000]


@pytest.fixture(scope="module")
def readme():
    names = {}
    exec(compile(readme_section_code("Payloads for other Zenoh libraries"), str(README), "exec"), names)
    return names


@pytest.fixture(scope="module")
def codec(readme):
    return readme["encode"], readme["decode"]


@pytest.mark.parametrize("text, payload", CODEC_EXAMPLES, ids=[repr(text[:12]) for text, _ in CODEC_EXAMPLES])
def test_the_readme_codec_gives_the_bus_bytes(codec, text, payload):
    encode, decode = codec
    assert encode(text) == payload
    assert decode(payload) == text


@pytest.mark.parametrize("payload", [b"", b"hi", b"hello\xff\xff", b"\x81" + b"\x00" * 3 + b"\xf0\xff\xff\xff"],
                         ids=["empty", "two bytes", "seven bytes", "root pointing before the payload"])
def test_the_readme_decoder_refuses_what_the_bus_passes_over(codec, payload):
    with pytest.raises(ValueError, match="^not a bus payload"):
        codec[1](payload)


# Raw UTF-8 of 8 bytes or more: read by its last 8 bytes, as the README says.
RAW_TEXTS = [(b"hello world!", "o world!"), (b'{"method": "tool/list"}', 'l/list"}')]


@pytest.mark.parametrize("payload, read", RAW_TEXTS, ids=["text", "JSON request"])
def test_a_raw_text_is_read_by_its_last_8_bytes(codec, payload, read):
    """The README's decoder and our bus read it alike: a subscriber gets it, a handler is given
    it."""
    assert codec[1](payload) == read

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            subscriber = await velm_native.Subscriber.create(bus, "readme/raw")
            arrived = []
            put = their_puts_read_by(peer, "readme/raw", subscriber, arrived)
            await until(lambda: read in arrived, put(payload))
            handled = []
            echo = await velm_native.Queryable.create(bus, "readme/raw")
            await echo.run(lambda text: handled.append(text) or text)
            replies = []

            async def attempt():
                got = await asyncio.to_thread(lambda: list(peer.get("readme/raw", payload=payload, timeout=0.5)))
                replies.extend(codec[1](reply.ok.payload.to_bytes()) for reply in got if reply.ok is not None)

            await until(lambda: replies, attempt)
            assert set(handled) == set(replies) == {read}

    run(scenario(), 60)


def upper(text):
    return text.upper()


def raise_bad(_):
    raise ValueError("bad")


def test_a_zenoh_program_with_the_readme_codec_talks_to_our_bus(codec):
    encode, decode = codec

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            # Their puts, encoded, reach our subscriber; a raw put of a short text is passed over.
            subscriber = await velm_native.Subscriber.create(bus, "readme/in")
            arrived = []
            put = their_puts_read_by(peer, "readme/in", subscriber, arrived)
            await until(lambda: PROBE_TEXT in arrived, put(encode(PROBE_TEXT)))
            arrived.clear()
            peer.put("readme/in", b"hi")
            for text in TEXTS:
                await until(lambda: arrived and arrived[-1] == text, put(encode(text)))
            assert [text for text, _ in itertools.groupby(t for t in arrived if t != PROBE_TEXT)] == TEXTS

            # Our publications, decoded on their subscriber.
            received = []
            subscription = peer.declare_subscriber("readme/out", lambda s: received.append(decode(s.payload.to_bytes())))
            publisher = await velm_native.Publisher.create(bus, "readme/out")
            await until(lambda: received, lambda: publisher.publish_text(PROBE_TEXT))  # ours reaches theirs
            for text in TEXTS:
                await until(lambda: received[-1] == text, lambda: publisher.publish_text(text))
            subscription.undeclare()

            # Their gets against our queryables: replies decoded, errors in plain UTF-8.
            shouter = await velm_native.Queryable.create(bus, "readme/shout")
            await shouter.run(upper)
            failing = await velm_native.Queryable.create(bus, "readme/fail")
            await failing.run(raise_bad)

            def their_get(key, text, timeout=5.0):
                replies = peer.get(key, payload=encode(text), timeout=timeout, consolidation=zenoh.ConsolidationMode.NONE)
                return [("ok", decode(r.ok.payload.to_bytes())) if r.ok is not None
                        else ("err", r.err.payload.to_bytes().decode()) for r in replies]

            for key in ("readme/shout", "readme/fail"):
                seen = []

                async def attempt():
                    seen.extend(await asyncio.to_thread(their_get, key, PROBE_TEXT, 0.2))

                await until(lambda: seen, attempt)
            for text in TEXTS:
                assert await asyncio.to_thread(their_get, "readme/shout", text) == [("ok", text.upper())]
            assert await asyncio.to_thread(their_get, "readme/fail", "x") == [
                ("err", "Handler error: Query error: ValueError: bad")]

            # Our queries against their queryable: requests decoded, replies encoded, an error
            # reply in plain UTF-8 read as its text.
            def on_query(query):
                request = decode(query.payload.to_bytes())
                if request.startswith("fail"):
                    query.reply_err(("n\u00f6 \u2014 " + request).encode())
                else:
                    query.reply(query.key_expr, encode(request[::-1]))
                query.drop()

            queryable = peer.declare_queryable("readme/theirs", on_query)
            query = await until_we_reach(bus, "readme/theirs")
            for text in TEXTS:
                assert await query.query_text(text) == text[::-1]
            with pytest.raises(RuntimeError) as raised:
                await query.query_text("fail me")
            assert str(raised.value) == "Query error: n\u00f6 \u2014 fail me"
            queryable.undeclare()

    run(scenario(), 90)


NO_DEADLINE_LIMIT = 10.0  # how long a stream whose query names no deadline is served


def test_a_zenoh_program_with_the_readme_code_bounds_and_cancels_our_streams(readme):
    """An eclipse-zenoh program opens streams on our run_stream with the README's attachment and
    ends them with its cancel notice: each cancelled stream ends at once, long before its 30 s
    deadline, and a notice in the bus form leaves its stream going (the raw notice of another
    stream put after it is heard first). A stream given 2 s ends near then, not at the 10 s that
    a query without a deadline is given."""
    encode, decode = readme["encode"], readme["decode"]
    open_stream, cancel_stream = readme["open_stream"], readme["cancel_stream"]
    handlers_ended = {}
    stream = endless_stream_timed(handlers_ended)

    def read(replies, count):
        return [decode(replies.recv().ok.payload.to_bytes()) for _ in range(count)]

    def rest_of(replies):  # a time-out's error reply may end a stream that ends at its deadline
        return [decode(reply.ok.payload.to_bytes()) for reply in replies if reply.ok is not None]

    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            served = {name: await serve(bus, f"readme/stream/{name}", "run_stream", stream)
                      for name in ("a", "b", "timed")}
            for name in served:  # their session knows each queryable
                await until(lambda: handlers_ended.pop("probe", None) is not None,
                            lambda: asyncio.to_thread(lambda: list(open_stream(peer, f"readme/stream/{name}", "probe", 0.3)[1])))
            a_id, a_replies = open_stream(peer, "readme/stream/a", "a", 30.0)
            b_id, b_replies = open_stream(peer, "readme/stream/b", "b", 30.0)
            assert await asyncio.to_thread(read, a_replies, 3) == ["a:0", "a:1", "a:2"]
            assert await asyncio.to_thread(read, b_replies, 3) == ["b:0", "b:1", "b:2"]

            peer.put(readme["CANCEL_KEY"], encode(a_id))  # the bus form: ignored
            cancel_stream(peer, b_id)
            cancelled = time.monotonic()
            await asyncio.to_thread(rest_of, b_replies)
            assert time.monotonic() - cancelled < 10.0
            await until(lambda: "b" in handlers_ended)
            assert "a" not in handlers_ended
            assert len(await asyncio.to_thread(read, a_replies, 20)) == 20  # still streaming

            cancel_stream(peer, a_id)
            cancelled = time.monotonic()
            await asyncio.to_thread(rest_of, a_replies)
            assert time.monotonic() - cancelled < 10.0
            await until(lambda: "a" in handlers_ended)

            _, timed_replies = open_stream(peer, "readme/stream/timed", "timed", 2.0)
            assert len(await asyncio.to_thread(rest_of, timed_replies)) > 3
            await until(lambda: "timed" in handlers_ended, tries=400)
            assert handlers_ended["timed"] < NO_DEADLINE_LIMIT - 3.0
            del served

    run(scenario(), 90)
