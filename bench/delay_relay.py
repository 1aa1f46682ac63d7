#!/usr/bin/python3
"""A slow link on loopback: listens on HOST:PORT, connects each client on to
UPSTREAM_HOST:PORT, and hands every chunk read from either side to the other
DELAY seconds after it was read, in order, the end of a direction too. So a
round trip costs 2 x DELAY, and so does the connection's own handshake:
what the client sends goes on no sooner than a round trip after it
connected, as on a link where its SYN and the server's answer take that
long. The bandwidth is loopback's.

Appends a line to the log for each connection a client makes. Prints
"LISTENING" once it listens, and serves until its standard input closes.
Usage: delay_relay.py HOST PORT UPSTREAM_HOST DELAY LOG
"""

import asyncio
import sys


async def pump(reader, writer, delay, not_before):
    """Copies reader to writer, each chunk DELAY seconds late, never before
    `not_before` plus DELAY."""
    loop = asyncio.get_running_loop()
    chunks = asyncio.Queue()

    async def deliver():
        while True:
            due, chunk = await chunks.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not chunk:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(chunk)
            await writer.drain()

    delivering = asyncio.create_task(deliver())
    try:
        while True:
            chunk = await reader.read(1 << 16)
            chunks.put_nowait((max(loop.time(), not_before) + delay, chunk))
            if not chunk:
                break
        await delivering
    except (ConnectionError, OSError):
        delivering.cancel()
        writer.transport.abort()


async def relay(client_reader, client_writer, upstream, delay, log):
    loop = asyncio.get_running_loop()
    connected = loop.time()
    with open(log, "a") as f:
        f.write("connection\n")
    try:
        server_reader, server_writer = await asyncio.open_connection(*upstream)
    except OSError:
        client_writer.transport.abort()
        return
    await asyncio.gather(
        pump(client_reader, server_writer, delay, connected + 2 * delay),
        pump(server_reader, client_writer, delay, connected))
    for writer in (client_writer, server_writer):
        writer.close()


async def main():
    host, port, upstream_host, delay, log = sys.argv[1:]
    delay = float(delay)
    server = await asyncio.start_server(
        lambda r, w: relay(r, w, (upstream_host, int(port)), delay, log), host, int(port))
    print("LISTENING", flush=True)
    loop = asyncio.get_running_loop()
    await loop.run_in_executor(None, sys.stdin.buffer.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
