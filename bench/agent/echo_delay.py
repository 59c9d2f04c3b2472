#!/usr/bin/env python3
"""One-way delay heard by the real agent: pexilo-ua calls a sipp RTP echo on loopback.

The agent's microphone is a WAV of short rising chirps (two a second, at changing places within
a frame) and its loudspeaker is recorded; both files run on the file device's one clock, so the
delay of each chirp is the distance from its start in the input to its start in the recording
(found by the first sample past a threshold). Optionally the agent or the echo is stopped for a
random 20 ms to MAX ms now and then (SIGSTOP/SIGCONT), the timing hiccups a loaded machine has.

  echo_delay.py [--codec PCMU|G729] [--seconds 30] [--window 10] [--stall agent|echo GAP_S MAX_MS]

Prints the median and 95th percentile per window beside the stalls made in it (how many began
there and the longest), when each stall began, and a "RESULT ..." line. Needs the bench
preset's pexilo-ua (build/bench/cli/pexilo-ua, or --agent PATH) and sipp.
"""

import argparse
import json
import math
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
RATE = 8000


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def write_clicks(path, seconds):
    n = int(seconds * RATE)
    samples = [0] * n
    starts = []
    k = 0
    while True:
        at = RATE + k * RATE // 2 + (k * 37) % 160
        if at + 480 >= n - RATE:
            break
        starts.append(at)
        phase = 0.0
        for i in range(480):
            phase += 2 * math.pi * (300 + 900.0 * i / 480) / RATE
            edge = min(1.0, min(i, 479 - i) / 40.0)
            samples[at + i] = int(12000 * edge * math.sin(phase))
        k += 1
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % n, *samples))
    return starts


def read_wav(path):
    with wave.open(path) as w:
        data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)


def percentile(values, fraction):
    if not values:
        return -1.0
    v = sorted(values)
    at = fraction * (len(v) - 1)
    low = int(at)
    high = min(low + 1, len(v) - 1)
    return v[low] + (v[high] - v[low]) * (at - low)


def stall(pid, gap, longest_ms, stop, seed, start, stalls):
    """Stops pid now and then; each stall is noted as (seconds since the call began, ms stopped)."""
    rng = random.Random(seed)
    while not stop.wait(rng.expovariate(1.0 / gap)):
        try:
            began = time.monotonic()
            os.kill(pid, signal.SIGSTOP)
            time.sleep(rng.uniform(0.02, longest_ms / 1000.0))
            os.kill(pid, signal.SIGCONT)
            stalls.append((began - start, (time.monotonic() - began) * 1000.0))
        except ProcessLookupError:
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--codec", default="PCMU", choices=["PCMU", "G729"])
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--window", type=float, default=10)
    parser.add_argument("--stall", nargs=3, metavar=("WHO", "GAP_S", "MAX_MS"))
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--agent", default=os.path.join(HERE, "..", "..", "build", "bench", "cli", "pexilo-ua"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pexilo-echo-")
    clicks = os.path.join(work, "clicks.wav")
    heard = os.path.join(work, "heard.wav")
    starts = write_clicks(clicks, args.seconds + 2)
    scenario = os.path.join(work, "echo.xml")
    with open(os.path.join(HERE, "echo_callee.xml")) as f:
        text = f.read()
    if args.codec == "G729":
        text = text.replace("RTP/AVP 0 18", "RTP/AVP 18").replace("      a=rtpmap:0 PCMU/8000\n", "")
    with open(scenario, "w") as f:
        f.write(text)
    sip_port, media_port = free_udp_port(), free_udp_port()
    sipp = subprocess.Popen(["sipp", "-sf", scenario, "-i", "127.0.0.1", "-mi", "127.0.0.1", "-p", str(sip_port),
                             "-mp", str(media_port), "-rtp_echo", "-nostdin"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    agent = None
    stop = threading.Event()
    stalls = []
    try:
        time.sleep(0.5)
        agent = subprocess.Popen([args.agent, "--home", os.path.join(work, "home"), "--sip-server",
                                  "127.0.0.1:%d" % sip_port, "--user", "alice", "--password", "secret",
                                  "--local-address", "127.0.0.1", "--wire-scramble", "0", "--no-stun",
                                  "--audio-in", clicks, "--audio-out", heard],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(1.5)
        agent.stdin.write("call echo\n")
        agent.stdin.flush()
        # The call's audio (and the chirp file's time line) begins a few ms after this.
        start = time.monotonic()
        if args.stall:
            target = agent.pid if args.stall[0] == "agent" else sipp.pid
            threading.Thread(target=stall, args=(target, float(args.stall[1]), float(args.stall[2]), stop, args.seed,
                                                 start, stalls), daemon=True).start()
        time.sleep(args.seconds + 1)
        stop.set()
        agent.stdin.write("hangup\n")
        agent.stdin.flush()
        time.sleep(1)
        agent.stdin.write("quit\n")
        agent.stdin.flush()
        out, _ = agent.communicate(timeout=10)
    finally:
        stop.set()
        for p in (agent, sipp):
            if p and p.poll() is None:
                os.kill(p.pid, signal.SIGCONT)
                p.terminate()
                p.wait(timeout=5)
    if '"received":0,' in out or not os.path.exists(heard):
        print("the call carried no audio:\n" + out, file=sys.stderr)
        return 1
    # The agent's own account of its playout, from the quality line at the end of the call: the
    # frames it made up to raise the delay and left out to lower it show every step directly.
    final = {}
    for line in out.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if event.get("event") == "quality" and event.get("final"):
            final = event
    played, spoken = read_wav(heard), read_wav(clicks)
    delays = []
    for at in starts:
        # Both ends measured alike: where the chirp first passes the threshold.
        onset = next(i for i in range(at, at + 480) if abs(spoken[i]) > 2000)
        found = None
        for j in range(onset, min(len(played), onset + 400 * 8)):
            if abs(played[j]) > 2000:
                found = (j - onset) * 1000.0 / RATE
                break
        delays.append(found)
    print("codec %s, %.0f s, stall %s, chirps %d, stalls made %d (at s: %s)" % (
        args.codec, args.seconds, " ".join(args.stall or ["none"]), len(starts), len(stalls),
        " ".join("%.1f/%.0fms" % s for s in stalls) or "-"))
    # Stalls of a window: those that began in it (on the call's time line, to within a few ms).
    print("agent's playout: %s frames concealed, %s held to raise the delay, %s skipped to lower it" % (
        final.get("concealed", "?"), final.get("held", "?"), final.get("skipped", "?")))
    print("%10s %10s %10s %8s %7s %9s" % ("window_s", "median_ms", "p95_ms", "found", "stalls", "longest_ms"))
    per = int(args.window * 2)
    medians, p95s, every = [], [], []
    for begin in range(0, len(starts), per):
        window = [d for d in delays[begin:begin + per] if d is not None]
        every += window
        if window:
            medians.append(percentile(window, 0.5))
            p95s.append(percentile(window, 0.95))
        since = starts[begin] / RATE if begin else 0.0
        until = starts[begin + per] / RATE if begin + per < len(starts) else float("inf")
        made = [ms for at, ms in stalls if since <= at < until]
        print("%10.0f %10.1f %10.1f %5d/%-2d %7d %10.0f" % (
            starts[begin] / RATE, percentile(window, 0.5), percentile(window, 0.95), len(window),
            len(delays[begin:begin + per]), len(made), max(made or [0])))
    print("RESULT codec=%s seconds=%.0f median_ms=%.1f p95_ms=%.1f max_ms=%.1f first_window_median_ms=%.1f "
          "last_window_median_ms=%.1f worst_window_p95_ms=%.1f found_pct=%.1f stalls=%d concealed=%s held=%s skipped=%s" % (
              args.codec, args.seconds, percentile(every, 0.5), percentile(every, 0.95), max(every or [-1]),
              medians[0] if medians else -1, medians[-1] if medians else -1, max(p95s or [-1]),
              100.0 * len(every) / max(1, len(starts)), len(stalls), final.get("concealed", -1), final.get("held", -1),
              final.get("skipped", -1)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
