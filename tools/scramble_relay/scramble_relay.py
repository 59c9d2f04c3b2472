#!/usr/bin/env python3
"""Puts a standard SIP server behind the service's scrambled wire format.

Clients talk to the relay's listening socket in the scrambled format (every byte XORed with
0xB5; a datagram whose first byte is below 0x80 is plain text and passed as it is). The relay
unscrambles towards the upstream server and scrambles the server's datagrams back. Each client
address gets its own upstream socket, as a NAT would give it its own mapping, so the server
answers each client through the socket that carried its request.

Written separately from the client's own C++ code, so that a test through the relay checks the
wire format rather than one implementation against itself.

    scramble_relay.py --listen 127.0.0.1:5070 --upstream 127.0.0.1:5060
"""

import argparse
import selectors
import signal
import socket
import sys

KEY = 0xB5


def unscramble(data: bytes) -> bytes:
    if data and data[0] >= 0x80:
        return bytes(b ^ KEY for b in data)
    return data


def scramble(data: bytes) -> bytes:
    if data and data[0] < 0x80:
        return bytes(b ^ KEY for b in data)
    return data


def endpoint(text: str):
    host, _, port = text.rpartition(":")
    return host, int(port)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, help="HOST:PORT for the clients (scrambled side)")
    parser.add_argument("--upstream", required=True, help="HOST:PORT of the SIP server (plain side)")
    args = parser.parse_args()
    listen = endpoint(args.listen)
    upstream = endpoint(args.upstream)
    upstream_host = listen[0]

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    front.bind(listen)
    selector = selectors.DefaultSelector()
    selector.register(front, selectors.EVENT_READ, None)
    mappings = {}  # client address -> its upstream socket

    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"relaying {listen[0]}:{listen[1]} -> {upstream[0]}:{upstream[1]}", flush=True)

    while running:
        for key, _ in selector.select(timeout=0.5):
            sock = key.fileobj
            try:
                data, source = sock.recvfrom(65535)
            except OSError as error:  # an ICMP error for an earlier datagram; keep relaying
                print(f"receive error: {error}", flush=True)
                continue
            if key.data is None:
                side = mappings.get(source)
                if side is None:
                    side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    side.bind((upstream_host, 0))
                    mappings[source] = side
                    selector.register(side, selectors.EVENT_READ, source)
                    print(f"client {source[0]}:{source[1]} via port {side.getsockname()[1]}", flush=True)
                if data and data[0] < 0x80:
                    print(f"plain datagram from {source[0]}:{source[1]}", flush=True)
                side.sendto(unscramble(data), upstream)
            elif source == upstream:
                front.sendto(scramble(data), key.data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
