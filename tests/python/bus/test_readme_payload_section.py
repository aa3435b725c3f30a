"""The README's encoder and decoder for other Zenoh libraries, run as written by an eclipse-zenoh
program against our bus: publications, queries and replies both ways, and plain error replies."""
import asyncio
import itertools

import pytest
import velm_native
import zenoh

from bus_helpers import (CODEC_EXAMPLES, PROBE_TEXT, README, linked, readme_section_code, run, their_puts_read_by, until,
                         until_we_reach)

# Short texts (in the root), exactly 8 bytes, longer ones, multi-byte characters, fragments.
TEXTS = ["", "hi", "hello", "abcdefgh", "abcdefghi", "h\u00e9llo \U0001F600", "z" * 70000]


@pytest.fixture(scope="module")
def codec():
    names = {}
    exec(compile(readme_section_code("Payloads for other Zenoh libraries"), str(README), "exec"), names)
    return names["encode"], names["decode"]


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
