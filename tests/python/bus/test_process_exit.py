import os
import subprocess
import sys
import textwrap

import velm_native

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
    env = {**os.environ, "HOME": str(tmp_path), "PYTHONPATH": os.path.dirname(velm_native.__file__)}
    children = [
        subprocess.Popen([sys.executable, "-c", CREATE_CLOSE_AND_EXIT], env=env, cwd=tmp_path,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        for _ in range(24)
    ]
    failures = []
    for child in children:
        _, err = child.communicate(timeout=60)
        if child.returncode != 0:
            failures.append((child.returncode, err[-300:]))
    assert failures == []
