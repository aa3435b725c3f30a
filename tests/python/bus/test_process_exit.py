import textwrap
import threading

import zenoh

from bus_helpers import free_port, zenoh_config
from child_process import exit_failures

# The program ends as soon as close() is settled, while the runtime thread that settled it may
# still be handing the outcome over; that used to abort the process now and then.
CREATE_CLOSE_AND_EXIT = textwrap.dedent(
    """
    import asyncio, velm_native
    async def main():
        bus = await velm_native.Bus.create(velm_native.BusConfig())
        await bus.close()
    asyncio.run(main())
    """
)


def test_a_program_ending_right_after_an_awaited_call_exits_cleanly(tmp_path):
    assert exit_failures(CREATE_CLOSE_AND_EXIT, cwd=tmp_path) == []


# Four receive loops on a topic a peer floods, and the program ends while their callbacks run.
EXIT_WHILE_LOOPS_RECEIVE = textwrap.dedent(
    """
    import asyncio, sys, velm_native
    async def main():
        bus = await velm_native.Bus.create(velm_native.BusConfig(connect=[sys.argv[1]]))
        subscribers = [await velm_native.Subscriber.create(bus, "flood") for _ in range(4)]
        seen = []
        loops = [asyncio.ensure_future(s.run(seen.append)) for s in subscribers]
        while len(seen) < 1000:
            await asyncio.sleep(0.001)
    asyncio.run(main())
    """
)


def test_a_program_ending_while_receive_loops_run_exits_cleanly(tmp_path):
    endpoint = f"tcp/127.0.0.1:{free_port()}"
    peer = zenoh.open(zenoh_config(listen=[endpoint]))
    flooding = threading.Event()
    flooding.set()

    def flood():
        while flooding.is_set():
            peer.put("flood", b"flooding" * 4)

    flooder = threading.Thread(target=flood)
    flooder.start()
    failures = []
    try:
        for _ in range(4):
            failures += exit_failures(EXIT_WHILE_LOOPS_RECEIVE, cwd=tmp_path, args=(endpoint,), copies=5)
    finally:
        flooding.clear()
        flooder.join()
        peer.close()
    assert failures == []
