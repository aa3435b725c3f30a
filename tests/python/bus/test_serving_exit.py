"""A program that ends while its queryables are still answering, with requests in flight,
exits cleanly: no Python handler starts once the interpreter is on its way out, and a query that
comes then is answered with the reason."""

import asyncio
import textwrap

import pytest
import velm_native

from bus_helpers import free_port, run, until
from child_process import HOLD_THE_EXIT_WAIT, exit_failures, start_python, wait_for_file

SERVE_AND_EXIT = textwrap.dedent(
    """
    import asyncio, velm_native
    async def main():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        plain = await velm_native.Queryable.create(bus, "exit/plain")
        await plain.run(lambda text: text.upper())
        streamed = await velm_native.Queryable.create(bus, "exit/stream")
        def chunks(text, sender):
            for i in range(50):
                sender.send(str(i))
        await streamed.run_stream(chunks)
        query = await velm_native.Query.create(bus, "exit/plain")
        assert await query.query_text("x") == "X"
        iterator = await (await velm_native.Query.create(bus, "exit/stream")).stream_text("x")
        assert await iterator.__anext__() == "0"
        for _ in range(20):
            asyncio.ensure_future(query.query_text("y"))
        await asyncio.sleep(0)
    asyncio.run(main())
    """
)


def test_a_program_ending_while_serving_exits_cleanly(tmp_path):
    assert exit_failures(SERVE_AND_EXIT, cwd=tmp_path) == []


# argv: endpoint, folder. Serves a stream; a handler holds the wait at exit until the test asked.
SERVE_A_STREAM_WHILE_EXITING = HOLD_THE_EXIT_WAIT + textwrap.dedent(
    """
    import asyncio, sys, velm_native
    endpoint, folder = sys.argv[1], sys.argv[2]
    kept = []

    async def main():
        bus = await velm_native.Bus.create(velm_native.BusConfig(connect=[endpoint]))
        streamed = await velm_native.Queryable.create(bus, "exit/stream")
        await streamed.run_stream(lambda text, sender: sender.send("chunk"))
        holder = await velm_native.Queryable.create(bus, "exit/wait")
        await holder.run(lambda _: hold_the_exit_wait(folder, "asked"))
        query = await velm_native.Query.create(bus, "exit/wait")
        kept.extend([bus, streamed, holder, query.query_text("x")])  # a future, not a task: left running
        while not holding.is_set():
            await asyncio.sleep(0.002)
        open(os.path.join(folder, "serving"), "w").close()
        while not os.path.exists(os.path.join(folder, "go")):
            await asyncio.sleep(0.002)

    asyncio.run(main())
    """
)


async def streamed(query):
    return [chunk async for chunk in await query.stream_text("x")]


async def extend_with_stream(served, query):
    served.extend(await streamed(query))


def test_a_stream_asked_while_the_server_exits_ends_with_the_reason(tmp_path):
    endpoint = f"tcp/127.0.0.1:{free_port()}"
    reason = "Stream handler error: the interpreter is shutting down"

    async def scenario():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[endpoint]))
        child = start_python(SERVE_A_STREAM_WHILE_EXITING, cwd=tmp_path, args=(endpoint, str(tmp_path)))
        try:
            await asyncio.to_thread(wait_for_file, tmp_path / "serving", child)
            query = await velm_native.Query.create(bus, "exit/stream")
            served = []
            await until(lambda: served, lambda: extend_with_stream(served, query))
            assert served == ["chunk"]
            (tmp_path / "go").touch()
            await asyncio.to_thread(wait_for_file, tmp_path / "exiting", child)
            with pytest.raises(RuntimeError, match=f"^Query error: {reason}$"):
                await streamed(query)
            (tmp_path / "asked").touch()
            _, err = await asyncio.to_thread(child.communicate, timeout=60)
            assert child.returncode == 0, err
        finally:
            child.kill()
            await bus.close()

    run(scenario(), timeout=120)


# argv: how many senders. Stream handlers keep their senders; as the program exits, a daemon
# thread drops them one at a time, while a handler holds the wait at exit until the dropping has
# begun. The exiting thread takes the lock at one of those drops and goes on to finalise, which
# ends the daemon where it next takes the lock.
DROP_KEPT_SENDERS_WHILE_EXITING = HOLD_THE_EXIT_WAIT + textwrap.dedent(
    """
    import asyncio, sys, tempfile, velm_native
    count, folder = int(sys.argv[1]), tempfile.mkdtemp(dir=".")
    senders, kept = [], []

    def drop_as_the_program_exits():
        while not os.path.exists(os.path.join(folder, "exiting")):
            time.sleep(0.001)
        open(os.path.join(folder, "dropping"), "w").close()
        while senders:
            end = time.monotonic() + 0.002
            while time.monotonic() < end:  # holds the lock, so the exiting thread takes it at a drop
                pass
            senders.pop()  # the last copy: its stream ends here

    async def main():
        bus = await velm_native.Bus.create(velm_native.BusConfig(listen=[]))
        kept.append(bus)
        for i in range(count):
            keeping = await velm_native.Queryable.create(bus, f"exit/keep/{i}")
            await keeping.run_stream(lambda text, sender: senders.append(sender))
            query = await velm_native.Query.create(bus, f"exit/keep/{i}")
            kept.extend([keeping, await query.stream_text("x")])
        holder = await velm_native.Queryable.create(bus, "exit/wait")
        await holder.run(lambda _: hold_the_exit_wait(folder, "dropping"))
        query = await velm_native.Query.create(bus, "exit/wait")
        kept.extend([holder, query.query_text("x")])  # a future, not a task: left running
        while len(senders) < count or not holding.is_set():
            await asyncio.sleep(0.002)
        threading.Thread(target=drop_as_the_program_exits, daemon=True).start()

    asyncio.run(main())
    """
)


def test_senders_kept_by_handlers_and_dropped_as_the_program_exits_let_it_exit_cleanly(tmp_path):
    assert exit_failures(DROP_KEPT_SENDERS_WHILE_EXITING, cwd=tmp_path, args=("40",), copies=8, side_by_side=4) == []
