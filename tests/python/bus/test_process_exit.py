import textwrap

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
