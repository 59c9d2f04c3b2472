#!/usr/bin/env python3
"""Resident memory of pexilo-ua before and after a flood of stray SIP datagrams.

A scripted registrar on loopback answers the agent's REGISTER; then, from the registrar's own
address, the flood arrives: requests for Call-IDs that belong to no dialog (UPDATE, BYE, INFO,
CANCEL), answers to nothing we sent (302 and 200 to an INVITE), new INVITEs (the first rings,
the rest meet the call in progress), OPTIONS, a method nobody knows and malformed requests. The
flood is paced by the answers (each kind that is answered is waited for), so the agent's
receive queue never overflows and every datagram is handled. VmRSS (/proc/PID/status) is read
after registration and after the flood; the agent's "lines" command tells how many call lines
are left.

  sip_flood_rss.py [--agent build/default/cli/pexilo-ua] [--datagrams 50000]

Prints a "RESULT ..." line. Fails (exit 1) when the agent does not register.
"""

import argparse
import os
import select
import socket
import subprocess
import sys
import tempfile
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def header(message, name):
    for line in message.split("\r\n"):
        if line.lower().startswith(name.lower() + ":"):
            return line
    return ""


def request(method, call_id, cseq, cseq_method=None, via_branch="z9hG4bKflood"):
    return (
        f"{method} sip:alice@127.0.0.1 SIP/2.0\r\n"
        f"Via: SIP/2.0/UDP 127.0.0.1:5070;branch={via_branch}\r\n"
        "From: <sip:bob@127.0.0.1>;tag=flood\r\n"
        "To: <sip:alice@127.0.0.1>;tag=x\r\n"
        f"Call-ID: {call_id}\r\n"
        f"CSeq: {cseq} {cseq_method or method}\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Length: 0\r\n\r\n"
    )


def answer_to_nothing(status, reason, call_id):
    return (
        f"SIP/2.0 {status} {reason}\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKnothing\r\n"
        "From: <sip:alice@127.0.0.1>;tag=ours\r\n"
        "To: <sip:bob@127.0.0.1>;tag=far\r\n"
        f"Call-ID: {call_id}\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:carol@127.0.0.1:5070>\r\n"
        "Content-Length: 0\r\n\r\n"
    )


def invite(call_id):
    body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
    return (
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKinv\r\n"
        "From: <sip:bob@127.0.0.1>;tag=flood\r\n"
        "To: <sip:alice@127.0.0.1>\r\n"
        f"Call-ID: {call_id}\r\n"
        "CSeq: 1 INVITE\r\n"
        "Contact: <sip:bob@127.0.0.1:5070>\r\n"
        "Max-Forwards: 70\r\n"
        "Content-Type: application/sdp\r\n"
        f"Content-Length: {len(body)}\r\n\r\n" + body
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", default="build/default/cli/pexilo-ua")
    parser.add_argument("--datagrams", type=int, default=50000)
    parser.add_argument("--kinds", default="", help="comma-separated indices of the kinds to send (default: all)")
    parser.add_argument("--settle", type=float, default=0.5, help="seconds to wait before the second reading")
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
    port = server.getsockname()[1]
    home = tempfile.mkdtemp(prefix="pexilo-flood-")
    agent = subprocess.Popen(
        [args.agent, "--home", home, "--sip-server", f"127.0.0.1:{port}", "--user", "alice",
         "--password", "secret", "--local-address", "127.0.0.1", "--wire-scramble", "0",
         "--null-audio", "--no-stun"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, bufsize=1)

    def receive(timeout):
        ready, _, _ = select.select([server], [], [], timeout)
        if not ready:
            return None, None
        data, source = server.recvfrom(65535)
        return data.decode("latin-1"), source

    agent_address = None
    deadline = time.time() + 10
    while time.time() < deadline:
        text, source = receive(1)
        if text and text.startswith("REGISTER"):
            agent_address = source
            to = header(text, "To")
            ok = ("SIP/2.0 200 OK\r\n" + header(text, "Via") + "\r\n" + header(text, "From") + "\r\n" +
                  to + ("" if "tag=" in to else ";tag=reg") + "\r\n" + header(text, "Call-ID") + "\r\n" +
                  header(text, "CSeq") + "\r\n" + header(text, "Contact") + ";expires=3600\r\n"
                  "Expires: 3600\r\nContent-Length: 0\r\n\r\n")
            server.sendto(ok.encode(), source)
            break
    if agent_address is None:
        print("the agent sent no REGISTER", file=sys.stderr)
        agent.kill()
        return 1
    time.sleep(1.0)
    while receive(0.2)[0] is not None:
        pass
    before = rss_kib(agent.pid)

    kinds = [
        lambda i: request("UPDATE", f"flood-u{i}@h", 1),
        lambda i: answer_to_nothing(302, "Moved Temporarily", f"flood-r{i}@h"),
        lambda i: answer_to_nothing(200, "OK", f"flood-o{i}@h"),
        lambda i: request("BYE", f"flood-b{i}@h", 2),
        lambda i: request("INFO", f"flood-i{i}@h", 2),
        lambda i: request("CANCEL", f"flood-c{i}@h", 1),
        lambda i: invite(f"flood-n{i}@h"),
        lambda i: request("OPTIONS", f"flood-p{i}@h", 1),
        lambda i: request("FROBNICATE", f"flood-f{i}@h", 1),
        lambda i: request("BYE", f"flood-m{i}@h", 2, "INVITE"),  # CSeq of another method: 400
    ]
    if args.kinds:
        kinds = [kinds[int(k)] for k in args.kinds.split(",")]
    sent = 0
    batch = 200
    started = time.time()
    while sent < args.datagrams:
        count = min(batch, args.datagrams - sent)
        for k in range(count):
            i = sent + k
            server.sendto(kinds[i % len(kinds)](i).encode(), agent_address)
        sent += count
        # Every kind is answered (ACK for the answers to nothing): wait until the answers stop.
        while receive(0.05)[0] is not None:
            pass
    elapsed = time.time() - started
    time.sleep(args.settle)
    while receive(0.2)[0] is not None:
        pass
    after = rss_kib(agent.pid)

    agent.stdin.write("lines\n")
    agent.stdin.flush()
    lines_report = ""
    deadline = time.time() + 3
    while time.time() < deadline:
        ready, _, _ = select.select([agent.stdout], [], [], 0.5)
        if not ready:
            break
        line = agent.stdout.readline()
        if '"lines"' in line or "line" in line:
            lines_report = line.strip()
    agent.stdin.write("quit\n")
    agent.stdin.flush()
    try:
        agent.wait(5)
    except subprocess.TimeoutExpired:
        agent.kill()
    print(f"RESULT datagrams={sent} seconds={elapsed:.1f} rss_before_kib={before} rss_after_kib={after} "
          f"growth_kib={after - before}")
    print(f"lines: {lines_report}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
