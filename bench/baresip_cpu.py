#!/usr/bin/env python3
"""What one end of a real-time call costs baresip, for comparison with voice_cpu_bench.

Two baresip processes on loopback call each other directly (no registrar): each plays a
speech-like WAV as its microphone at real time; the callee answers by itself. After the call
has settled, each process's CPU ticks (user and system, /proc/PID/stat) are read over the
measured span; the mean of the two is the cost of one end. The player is aubridge with nothing
on its other side (there is no sound card), so baresip decodes what it hears but nothing pulls
it out: if anything, this flatters baresip.

  baresip_cpu.py [--codec PCMU|PCMA] [--seconds 60]

Prints a "RESULT ..." line. Fails (exit 1) when baresip is missing or the call does not start.
"""

import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave

import baresip_peer

def speech_like(path, seconds, seed):
    """Voiced buzz in 200 ms syllables with 100 ms pauses, as the engine benchmarks use."""
    rnd = random.Random(seed)
    rate = 8000
    frames = bytearray()
    phase = 0.0
    for i in range(int(seconds * rate)):
        t = i / rate
        phase += 2 * math.pi * (120 + 40 * math.sin(2 * math.pi * 0.7 * t)) / rate
        within = math.fmod(t, 0.3)
        envelope = math.sin(math.pi * within / 0.2) if within < 0.2 else 0.0
        v = sum(math.sin(h * phase) / h for h in range(1, 26))
        sample = int(6000 * envelope * v + 300 * rnd.uniform(-1, 1))
        frames += struct.pack("<h", max(-32768, min(32767, sample)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def sockets(pid):
    try:
        return len([fd for fd in os.listdir("/proc/%d/fd" % pid)
                    if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")])
    except OSError:
        return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--codec", default="PCMU", choices=["PCMU", "PCMA"])
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    if not baresip_peer.installed():
        print("baresip is not installed (Debian package baresip-core)")
        return 1
    settle = 3.0
    work = tempfile.mkdtemp(prefix="pexilo-baresip-cpu-")
    processes = []
    try:
        wav_seconds = args.seconds + settle + 10
        ports = []
        for index in range(2):
            home = os.path.join(work, "home%d" % index)
            wav = os.path.join(work, "speech%d.wav" % index)
            speech_like(wav, wav_seconds, index + 1)
            port = baresip_peer.free_port()
            ports.append(port)
            codec = "PCMU/8000/1" if args.codec == "PCMU" else "PCMA/8000/1"
            baresip_peer.write_home(home, port, wav, "<sip:end%d@127.0.0.1:%d>;regint=0;answermode=auto;audio_codecs=%s"
                                    % (index, port, codec), suffix=str(index))
        callee = baresip_peer.start(os.path.join(work, "home1"))
        processes.append(callee)
        time.sleep(1.0)
        idle = sockets(callee.pid)  # SIP listeners; a call adds its RTP and RTCP sockets
        caller = baresip_peer.start(os.path.join(work, "home0"), ["/dial sip:end1@127.0.0.1:%d" % ports[1]])
        processes.append(caller)
        deadline = time.time() + 15
        while time.time() < deadline and sockets(callee.pid) < idle + 2:
            time.sleep(0.1)
        if sockets(callee.pid) < idle + 2 or caller.poll() is not None:
            print("the baresip call did not start")
            return 1
        time.sleep(settle)
        hz = os.sysconf("SC_CLK_TCK")
        before = [baresip_peer.ticks(p.pid) for p in processes]
        start = time.time()
        time.sleep(args.seconds)
        after = [baresip_peer.ticks(p.pid) for p in processes]
        span = time.time() - start
        per_end = [100.0 * (a - b) / hz / span for a, b in zip(after, before)]
        print("RESULT peer=baresip codec=%s seconds=%.1f cpu_pct_per_end=%.3f caller_pct=%.3f callee_pct=%.3f"
              % (args.codec, span, sum(per_end) / 2, per_end[0], per_end[1]))
        return 0
    finally:
        for p in processes:
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
