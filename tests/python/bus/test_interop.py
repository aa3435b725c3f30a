"""Our bus against a real eclipse-zenoh peer: the payloads cross byte for byte in the codec's
form, in both directions, with our side in peer and in router mode, listening or connecting.

Puts use Zenoh's default congestion control, which may drop a sample under load, so each
message is sent again until it is seen; repeats are folded before comparing."""

import itertools

import pytest
import velm_native

from bus_helpers import CODEC_EXAMPLES, PROBE_BYTES, PROBE_TEXT, linked, run, their_puts_read_by, until

SETUPS = [("peer", "ours"), ("peer", "theirs"), ("router", "ours"), ("router", "theirs")]
SETUP_IDS = [f"{mode}-{listener}-listens" for mode, listener in SETUPS]
JSON_PAYLOAD = b'{"a":[true,null],"b":1}' + bytes.fromhex("97000000E9FFFFFF")


def folded(items):
    return [item for item, _ in itertools.groupby(items)]


@pytest.mark.parametrize(("mode", "listener"), SETUPS, ids=SETUP_IDS)
def test_our_publications_reach_a_zenoh_subscriber_in_codec_form(mode, listener):
    async def scenario():
        async with linked(mode, listener) as (bus, peer):
            received = []
            subscription = peer.declare_subscriber("interop/out", lambda s: received.append(s.payload.to_bytes()))
            publisher = await velm_native.Publisher.create(bus, "interop/out")
            await until(lambda: PROBE_BYTES in received, lambda: publisher.publish_text(PROBE_TEXT))
            for text, payload in CODEC_EXAMPLES:
                await until(lambda: received[-1] == payload, lambda: publisher.publish_text(text))
            await until(lambda: received[-1] == JSON_PAYLOAD, lambda: bus.publish_json("interop/out", {"b": 1, "a": [True, None]}))
            subscription.undeclare()
            data = folded(p for p in received if p != PROBE_BYTES)
            assert data == [payload for _, payload in CODEC_EXAMPLES] + [JSON_PAYLOAD]

    run(scenario())


@pytest.mark.parametrize(("mode", "listener"), SETUPS, ids=SETUP_IDS)
def test_zenoh_puts_reach_our_subscriber_decoded(mode, listener):
    async def scenario():
        async with linked(mode, listener) as (bus, peer):
            subscriber = await velm_native.Subscriber.create(bus, "interop/in")
            arrived = []
            sender = their_puts_read_by(peer, "interop/in", subscriber, arrived)
            await until(lambda: arrived, sender(PROBE_BYTES))
            peer.put("interop/in", b"\x01\x02\x03")  # not a bus payload: skipped, the wait goes on
            for text, payload in CODEC_EXAMPLES:
                await until(lambda: arrived[-1] == text, sender(payload))
            assert folded(t for t in arrived if t != PROBE_TEXT) == [text for text, _ in CODEC_EXAMPLES]

    run(scenario())


def test_a_full_subscriber_does_not_stall_other_topics():
    async def scenario():
        async with linked("peer", "ours") as (bus, peer):
            unread = await velm_native.Subscriber.create(bus, "stall/a")
            other = await velm_native.Subscriber.create(bus, "stall/b")
            got = []
            await until(lambda: got, lambda: _probe(peer, other, got))
            for _ in range(300):
                peer.put("stall/a", PROBE_BYTES)
            got.clear()
            # Sent until seen: a put may be dropped under load, but a stalled link never delivers.
            await until(lambda: got, lambda: _probe(peer, other, got), tries=50)
            assert await unread.recv_with_timeout_ms(5000) == PROBE_TEXT

    run(scenario())


async def _probe(peer, subscriber, got):
    peer.put("stall/b", PROBE_BYTES)
    if await subscriber.recv_with_timeout_ms(20) is not None:
        got.append(True)
