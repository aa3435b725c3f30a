"""An eclipse-zenoh peer in a process of its own, run as a hostile or sloppy peer would run it:
it connects to one of our endpoints, announces itself on READY_KEY until told to go, then runs
its script, which may print lines for the test and read lines from it."""

import subprocess
import sys
import textwrap

import velm_native

from bus_helpers import encode, until

READY_KEY = "peer/ready"
DONE_KEY = "peer/done"

# Puts on one session reach us in order: once DONE_KEY's put is here, so is all sent before it.
_PRELUDE = """
import json, sys, threading, zenoh
config = zenoh.Config()
config.insert_json5("mode", '"peer"')
config.insert_json5("scouting/multicast/enabled", "false")
config.insert_json5("listen/endpoints", "[]")
config.insert_json5("connect/endpoints", json.dumps([sys.argv[1]]))
peer = zenoh.open(config)
BLOCK = zenoh.CongestionControl.BLOCK
go = threading.Event()
threading.Thread(target=lambda: (sys.stdin.readline(), go.set()), daemon=True).start()
for _ in range(1500):
    peer.put({ready!r}, {ready_bytes!r})
    if go.wait(0.02):
        break
def done():
    peer.put({done!r}, {done_bytes!r}, congestion_control=BLOCK)
"""


class PeerProcess:
    """Started with the script's text; `await start(bus)` waits until the peer reaches the bus
    (whose declarations made before then it knows), `await done()` until its done() put came."""

    def __init__(self, endpoint: str, script: str):
        prelude = _PRELUDE.format(ready=READY_KEY, ready_bytes=encode("ready"), done=DONE_KEY, done_bytes=encode("done"))
        self.child = subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(script), endpoint],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.done_subscriber = None

    async def start(self, bus):
        ready = await velm_native.Subscriber.create(bus, READY_KEY)
        self.done_subscriber = await velm_native.Subscriber.create(bus, DONE_KEY)
        heard = []

        async def listen():
            if await ready.recv_with_timeout_ms(100) is not None:
                heard.append(True)

        await until(lambda: heard, listen, tries=300)
        self.tell("go")

    def tell(self, line: str):
        self.child.stdin.write(line + "\n")
        self.child.stdin.flush()

    async def done(self, timeout_ms: int = 60000):
        assert await self.done_subscriber.recv_with_timeout_ms(timeout_ms) == "done", "the peer never finished"

    def stop(self):
        if self.child.poll() is None:
            self.child.stdin.close()
            try:
                self.child.wait(10)
            except subprocess.TimeoutExpired:
                self.child.kill()
                self.child.wait()

