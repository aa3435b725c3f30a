"""Sessions with no endpoints find each other only by multicast scouting. That runs in a
child process inside a network namespace of its own whose loopback carries multicast, so no
scout leaves the machine."""

import os
import shutil
import subprocess
import sys
import textwrap

import pytest
import velm_native

SCOUTING_PAIR = textwrap.dedent(
    """
    import asyncio, zenoh, velm_native

    async def main():
        peer = zenoh.open(zenoh.Config())  # peer mode, multicast scouting on, no endpoints
        received = []
        peer.declare_subscriber("scouting/topic", lambda s: received.append(s.payload.to_bytes()))
        bus = await velm_native.Bus.create(velm_native.BusConfig())
        for _ in range(200):
            await bus.publish_text("scouting/topic", "found")
            if received:
                break
            await asyncio.sleep(0.05)
        await bus.close()
        peer.close()
        assert received and received[0] == b"found\\xff\\xff\\xff", received

    asyncio.run(main())
    """
)

LOOPBACK_MULTICAST = "ip link set lo up && ip link set lo multicast on && ip route add 224.0.0.0/4 dev lo"


def test_sessions_without_endpoints_find_each_other_by_multicast(tmp_path):
    if not (shutil.which("unshare") and shutil.which("ip")):
        pytest.skip("needs unshare (util-linux) and ip (iproute2) to make a namespace with loopback multicast")
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        pytest.skip("this machine does not let the tests make a network namespace")
    env = {**os.environ, "HOME": str(tmp_path), "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    command = ["unshare", "-n", "sh", "-c", f'{LOOPBACK_MULTICAST} && exec "$0" -c "$1"', sys.executable, SCOUTING_PAIR]
    done = subprocess.run(command, env=env, cwd=tmp_path, capture_output=True, text=True, timeout=90)
    assert done.returncode == 0, done.stderr
