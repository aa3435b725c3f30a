"""Buses in client mode through an eclipse-zenoh router that asks for client certificates (mutual
TLS) and, in one case, applies access control by certificate common name: the deployment the
README's "Securing the message bus" describes."""

import asyncio
import contextlib
import json
import time

import pytest
import velm_native
import zenoh

from bus_helpers import free_port, run, until, zenoh_config
from llm_standin.certs import ScratchCa
from serving_helpers import ask, endless_stream, streams_dropped_after_three_chunks

UNREACHABLE = "Unable to connect to any of"

# Deny by default; "alpha" may publish on one key only and be told of subscribers there (without
# that, its publications now and then never left it), "beta" may subscribe and receive there.
ACCESS_CONTROL = {
    "enabled": True,
    "default_permission": "deny",
    "rules": [
        {"id": "alpha-publishes", "messages": ["put"], "flows": ["ingress"], "permission": "allow",
         "key_exprs": ["acl/allowed"]},
        {"id": "alpha-learns-subscribers", "messages": ["declare_subscriber"], "flows": ["egress"],
         "permission": "allow", "key_exprs": ["acl/**"]},
        {"id": "beta-subscribes", "messages": ["declare_subscriber", "put"], "flows": ["ingress", "egress"],
         "permission": "allow", "key_exprs": ["acl/**"]},
    ],
    "subjects": [{"id": "alpha", "cert_common_names": ["alpha"]}, {"id": "beta", "cert_common_names": ["beta"]}],
    "policies": [{"rules": ["alpha-publishes", "alpha-learns-subscribers"], "subjects": ["alpha"]},
                 {"rules": ["beta-subscribes"], "subjects": ["beta"]}],
}


class Deployment:
    """A test CA with a router certificate and client certificates for "alpha" and "beta"."""

    def __init__(self, directory):
        self.ca = ScratchCa(directory, "bus test CA")
        self.router_files = self.ca.issue("router", "router", server=True)
        self.clients = {name: self.ca.issue(name, name, server=False) for name in ("alpha", "beta")}
        self.address = f"tls/127.0.0.1:{free_port()}"

    @contextlib.contextmanager
    def router(self, access_control=None):
        config = zenoh_config(mode="router", listen=[self.address])
        cert, key = self.router_files
        tls = {"listen_certificate": str(cert), "listen_private_key": str(key),
               "root_ca_certificate": str(self.ca.ca_file), "enable_mtls": True}
        config.insert_json5("transport/link/tls", json.dumps(tls))
        if access_control is not None:
            config.insert_json5("access_control", json.dumps(access_control))
        router = zenoh.open(config)
        try:
            yield
        finally:
            router.close()

    def endpoint(self, client=None, enable_mtls=True):
        """The README's client endpoint: CA, then the client's certificate and key, then enable_mtls."""
        options = [f"root_ca_certificate_file={self.ca.ca_file}"]
        if client is not None:
            cert, key = self.clients[client]
            options += [f"connect_certificate_file={cert}", f"connect_private_key_file={key}"]
        if enable_mtls:
            options.append("enable_mtls=true")
        return f"{self.address}#{';'.join(options)}"

    async def bus(self, client=None, enable_mtls=True):
        return await velm_native.Bus.create(
            velm_native.BusConfig(mode="client", connect=[self.endpoint(client, enable_mtls)]))


@pytest.fixture
def deployment(tmp_path):
    return Deployment(tmp_path)


@contextlib.asynccontextmanager
async def client_buses(deployment):
    alpha = await deployment.bus("alpha")
    try:
        beta = await deployment.bus("beta")
        try:
            yield alpha, beta
        finally:
            await beta.close()
    finally:
        await alpha.close()


async def published_until_received(publisher, subscriber, topic):
    """Publishes on topic until the subscriber has a message: a declaration reaches the
    router with no signal of its arrival. Returns what it received."""
    received = []

    async def attempt():
        await publisher.publish_text(topic, "hello")
        message = await subscriber.recv_with_timeout_ms(50)
        if message is not None:
            received.append(message)

    await until(lambda: received, attempt)
    return received


def test_client_mode_fails_at_once_where_peer_mode_opens_without_a_peer():
    endpoint = f"tcp/127.0.0.1:{free_port()}"  # nothing listens there

    async def scenario():
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=UNREACHABLE):
            await velm_native.Bus.create(velm_native.BusConfig(mode="client", connect=[endpoint]))
        assert time.monotonic() - started < 3
        await (await velm_native.Bus.create(velm_native.BusConfig(connect=[endpoint], listen=[]))).close()

    run(scenario())


def test_client_buses_exchange_a_publication_and_a_query_through_a_tls_router(deployment):
    async def scenario():
        async with client_buses(deployment) as (alpha, beta):
            subscriber = await velm_native.Subscriber.create(beta, "deploy/news")
            assert await published_until_received(alpha, subscriber, "deploy/news") == ["hello"]
            queryable = await velm_native.Queryable.create(beta, "deploy/ask")
            await queryable.run(lambda text: f"beta:{text}")
            answers = []

            async def attempt():
                with contextlib.suppress(RuntimeError):  # "No replies" until the queryable is known
                    answers.append(await ask(alpha, "deploy/ask", "ping", 500))

            await until(lambda: answers, attempt, tries=40)
            assert answers == ["beta:ping"]

    with deployment.router():
        run(scenario())


@pytest.mark.parametrize("client, enable_mtls", [(None, True), ("alpha", False)],
                         ids=["no-certificate", "certificate-without-enable_mtls"])
def test_a_bus_that_offers_no_client_certificate_is_refused(deployment, client, enable_mtls):
    async def scenario():
        with pytest.raises(RuntimeError, match=UNREACHABLE):
            await deployment.bus(client, enable_mtls)

    with deployment.router():
        run(scenario())


def test_access_control_lets_one_common_name_publish_on_one_key_only(deployment):
    async def scenario():
        async with client_buses(deployment) as (alpha, beta):
            subscriber = await velm_native.Subscriber.create(beta, "acl/**")
            received, denied = [], []

            async def attempt():
                # The denied key goes first on the same link, so it would arrive first.
                await alpha.publish_text("acl/elsewhere", "denied")
                await alpha.publish_text("acl/allowed", "allowed")
                while (message := await subscriber.recv_with_timeout_ms(50)) is not None:
                    (received if message == "allowed" else denied).append(message)

            await until(lambda: received, attempt)
            assert denied == []

    with deployment.router(ACCESS_CONTROL):
        run(scenario())


def served_keys_rules(subject):
    """The README's recipe for a subject that asks and serves on `rpc/**`: query, queryable and
    reply there, and put and subscribe on the stream cancel key."""
    return [{"id": f"{subject}-rpc", "messages": ["query", "declare_queryable", "reply"],
              "flows": ["ingress", "egress"], "permission": "allow", "key_exprs": ["rpc/**"]},
            {"id": f"{subject}-cancels", "messages": ["put", "declare_subscriber"],
             "flows": ["ingress", "egress"], "permission": "allow", "key_exprs": ["@velm/stream/cancel"]}]


def test_streams_dropped_early_free_their_queryable_through_a_router_with_access_control(deployment):
    """With the cancel key allowed as the README says, each stream dropped after 3 chunks frees
    the queryable at once, across the router."""
    rules = served_keys_rules("alpha") + served_keys_rules("beta")
    access_control = {
        "enabled": True, "default_permission": "deny", "rules": rules,
        "subjects": [{"id": "alpha", "cert_common_names": ["alpha"]}, {"id": "beta", "cert_common_names": ["beta"]}],
        "policies": [{"rules": [rule["id"] for rule in rules], "subjects": ["alpha", "beta"]}],
    }

    async def scenario():
        async with client_buses(deployment) as (alpha, beta):
            queryable = await velm_native.Queryable.create(beta, "rpc/stream")
            await queryable.run_stream(endless_stream)
            query = await velm_native.Query.create(alpha, "rpc/stream")
            seen = []

            async def probe():
                with contextlib.suppress(RuntimeError, StopAsyncIteration, asyncio.TimeoutError):
                    seen.append(await asyncio.wait_for((await query.stream_text("probe")).__anext__(), 0.5))

            await until(lambda: seen, probe, tries=40)
            await streams_dropped_after_three_chunks(query, 4)

    with deployment.router(access_control):
        run(scenario(), 60)
