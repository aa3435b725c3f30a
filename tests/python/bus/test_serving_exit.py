"""A program that ends while its queryables are still answering, with requests in flight,
exits cleanly: no Python handler starts once the interpreter is on its way out."""

import textwrap

from child_process import exit_failures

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
