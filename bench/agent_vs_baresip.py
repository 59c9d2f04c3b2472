#!/usr/bin/env python3
"""A registered pexilo-ua and a registered baresip side by side, in one run, against the same
local kamailio (tests/integration/peers/kamailio_proxy.cfg on loopback):

  1. idle CPU: both registered and doing nothing, the CPU ticks (user and system, /proc/PID/stat)
     each process takes over the same span (30 s by default), and the wake-ups of all its threads
     (voluntary and involuntary context switches, /proc/PID/task/*/status) over that span;
  2. call set-up: the time from the command to the answer, `call 9999` -> `answered` for the
     agent and ctrl_tcp `dial` -> CALL_ESTABLISHED for baresip, median of 20 calls each (calls
     alternate between the two), each call hung up before the next. 9999 is a sipp callee that
     answers at once and echoes the audio; kamailio challenges every INVITE of both phones.

The agent runs on the plain wire (--wire-scramble 0, as baresip speaks it) with STUN off and no
sound device; baresip has no STUN either and a silent WAV as its microphone.

  bench/agent_vs_baresip.py [--ua build/default/cli/pexilo-ua] [--idle-seconds 30] [--calls 20]

Prints both sets of figures, the ratios (ours / baresip) and a "RESULT ..." line; the exit
status is 0 when both of ours are at most baresip's x 1.5 (idle ticks: ours <= 1.5 x baresip's,
so 0 against 0 holds), 1 when not, 2 when a peer is missing or a step fails.
"""

import argparse
import json
import os
import queue
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

import baresip_peer
from baresip_peer import free_port, ticks

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "integration", "peers")
GOAL = 1.5

class Failure(Exception):
    pass


def wait_bound(port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return True
        finally:
            s.close()
        time.sleep(0.1)
    return False


def wakeups(pid):
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def silence(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(struct.pack("<h", 0) * int(8000 * seconds))


class Agent:
    """pexilo-ua: commands on stdin, one JSON event per line on stdout, read on a thread."""

    def __init__(self, argv, err):
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                        text=True, encoding="utf-8", bufsize=1)
        self.events = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            try:
                self.events.put((time.monotonic(), json.loads(line)))
            except ValueError:
                pass
        self.events.put((time.monotonic(), {"event": "_closed"}))

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def wait(self, names, seconds=10):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Failure("pexilo-ua: no %s within %d s" % ("/".join(names), seconds))
            try:
                at, event = self.events.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("event") == "_closed":
                raise Failure("pexilo-ua ended while waiting for %s" % "/".join(names))
            if event.get("event") in names:
                return at, event


class Baresip:
    """baresip's ctrl_tcp: netstring-framed JSON commands, events and answers."""

    def __init__(self, home, ctrl_port, log):
        self.process = baresip_peer.start(home, log=log)
        self.messages = queue.Queue()
        end = time.time() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", ctrl_port), timeout=1)
                break
            except OSError:
                if time.time() > end or self.process.poll() is not None:
                    raise Failure("baresip's control port does not answer")
                time.sleep(0.05)
        self.sock.settimeout(None)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                self.messages.put((time.monotonic(), {"type": "_closed"}))
                return
            pending += data
            while True:
                m = re.match(rb"(\d+):", pending)
                if not m or len(pending) < m.end() + int(m.group(1)) + 1:
                    break
                body = pending[m.end():m.end() + int(m.group(1))]
                pending = pending[m.end() + int(m.group(1)) + 1:]
                try:
                    self.messages.put((time.monotonic(), json.loads(body)))
                except ValueError:
                    pass

    def command(self, command, params=""):
        body = json.dumps({"command": command, "params": params, "token": command}).encode()
        self.sock.sendall(b"%d:%s," % (len(body), body))

    def wait(self, test, what, seconds=10):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Failure("baresip: no %s within %d s" % (what, seconds))
            try:
                at, message = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if message.get("type") == "_closed":
                raise Failure("baresip ended while waiting for %s" % what)
            if test(message):
                return at, message

    def wait_registered(self, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.command("reginfo")
            try:
                _, answer = self.wait(lambda m: m.get("token") == "reginfo", "reginfo", 2)
                if "OK " in answer.get("data", ""):
                    return
            except Failure:
                pass
            time.sleep(0.1)
        raise Failure("baresip did not register")


def run(args, work):
    for program in ("kamailio", "sipp", "baresip"):
        if shutil.which(program) is None and not os.path.exists("/usr/sbin/" + program):
            raise Failure("%s is missing (bash scripts/setup)" % program)
    if not os.access(args.ua, os.X_OK):
        raise Failure("%s is missing: build pexilo-ua first" % args.ua)
    processes = []
    logs = []

    def log(name):
        f = open(os.path.join(work, name), "w")
        logs.append(f)
        return f

    try:
        sip_port, echo_port, echo_media = free_port(), free_port(), free_port()
        with open(os.path.join(PEERS, "kamailio_proxy.cfg")) as f:
            cfg = f.read()
        cfg = cfg.replace("@PORT@", str(sip_port)).replace("@ECHO@", "9999").replace("@ECHO_PORT@", str(echo_port))
        with open(os.path.join(work, "kamailio.cfg"), "w") as f:
            f.write(cfg)
        kamailio = shutil.which("kamailio") or "/usr/sbin/kamailio"
        processes.append(subprocess.Popen([kamailio, "-f", os.path.join(work, "kamailio.cfg"), "-DD", "-E", "-w", work,
                                           "-Y", work, "-m", "32", "-M", "4"], stdout=log("kamailio.log"),
                                          stderr=subprocess.STDOUT))
        processes.append(subprocess.Popen(["sipp", "-sf", os.path.join(PEERS, "sipp_callee_answer.xml"), "-i",
                                           "127.0.0.1", "-mi", "127.0.0.1", "-p", str(echo_port), "-mp",
                                           str(echo_media), "-rtp_echo", "-cp", str(free_port(socket.SOCK_STREAM)),
                                           "-nostdin", "-trace_err", "-error_file",
                                           os.path.join(work, "sipp_errors.log")],
                                          stdin=subprocess.DEVNULL, stdout=log("sipp.log"), stderr=subprocess.STDOUT))
        for port, who in ((sip_port, "kamailio"), (echo_port, "sipp")):
            if not wait_bound(port):
                raise Failure("%s does not listen (see %s)" % (who, work))

        home = os.path.join(work, "ua")
        os.makedirs(home)
        agent = Agent([args.ua, "--home", home, "--sip-server", "127.0.0.1:%d" % sip_port, "--user", "alice",
                       "--password", "secret", "--local-address", "127.0.0.1", "--wire-scramble", "0", "--no-stun",
                       "--null-audio"], log("ua.err"))
        processes.append(agent.process)

        bhome = os.path.join(work, "baresip")
        wav = os.path.join(work, "silence.wav")
        silence(wav, 120)
        ctrl_port = free_port(socket.SOCK_STREAM)
        baresip_peer.write_home(bhome, free_port(), wav, "<sip:bob@127.0.0.1:%d>;auth_pass=secret;regint=600" % sip_port,
                                ctrl_port=ctrl_port)
        baresip = Baresip(bhome, ctrl_port, log("baresip.log"))
        processes.append(baresip.process)

        agent.wait(["registered"], 15)
        baresip.wait_registered(15)

        # Idle: both registered, nothing to do.
        time.sleep(2)
        pids = {"ours": agent.process.pid, "baresip": baresip.process.pid}
        t0 = {k: ticks(p) for k, p in pids.items()}
        w0 = {k: wakeups(p) for k, p in pids.items()}
        start = time.monotonic()
        time.sleep(args.idle_seconds)
        span = time.monotonic() - start
        idle = {k: ticks(p) - t0[k] for k, p in pids.items()}
        woke = {k: wakeups(p) - w0[k] for k, p in pids.items()}

        # Call set-up, alternating.
        target = "sip:9999@127.0.0.1:%d" % sip_port
        setup = {"ours": [], "baresip": []}
        for _ in range(args.calls):
            sent = time.monotonic()
            agent.send("call 9999")
            at, event = agent.wait(["answered", "call_failed", "dial_refused"])
            if event.get("event") != "answered":
                raise Failure("pexilo-ua's call failed: %s" % json.dumps(event))
            setup["ours"].append((at - sent) * 1000)
            agent.send("hangup")
            agent.wait(["hangup"])

            sent = time.monotonic()
            baresip.command("dial", target)
            at, message = baresip.wait(lambda m: m.get("type") in ("CALL_ESTABLISHED", "CALL_CLOSED"),
                                       "CALL_ESTABLISHED")
            if message.get("type") != "CALL_ESTABLISHED":
                raise Failure("baresip's call failed: %s" % json.dumps(message))
            setup["baresip"].append((at - sent) * 1000)
            baresip.command("hangup")
            baresip.wait(lambda m: m.get("type") == "CALL_CLOSED", "CALL_CLOSED")
            time.sleep(0.1)

        agent.send("quit")
        hz = os.sysconf("SC_CLK_TCK")
        median = {k: statistics.median(v) for k, v in setup.items()}
        cpu = {k: 100.0 * idle[k] / hz / span for k in idle}

        def ratio(a, b):
            return "n/a" if b == 0 else "%.2f" % (a / b)

        print("%-34s %12s %12s %12s" % ("", "pexilo-ua", "baresip", "ours/baresip"))
        print("%-34s %12d %12d %12s" % ("idle ticks over %.0f s" % span, idle["ours"], idle["baresip"],
                                        ratio(idle["ours"], idle["baresip"])))
        print("%-34s %12.3f %12.3f %12s" % ("idle CPU, % of a core", cpu["ours"], cpu["baresip"],
                                            ratio(cpu["ours"], cpu["baresip"])))
        print("%-34s %12d %12d %12s" % ("idle wake-ups (all threads)", woke["ours"], woke["baresip"],
                                        ratio(woke["ours"], woke["baresip"])))
        print("%-34s %12.1f %12.1f %12s" % ("call -> answered, median ms", median["ours"], median["baresip"],
                                            ratio(median["ours"], median["baresip"])))
        print("%-34s %12.1f %12.1f" % ("call -> answered, min ms", min(setup["ours"]), min(setup["baresip"])))
        print("%-34s %12.1f %12.1f" % ("call -> answered, max ms", max(setup["ours"]), max(setup["baresip"])))
        idle_ok = idle["ours"] <= GOAL * idle["baresip"]
        call_ok = median["ours"] <= GOAL * median["baresip"]
        print("RESULT idle_seconds=%.1f idle_ticks_ours=%d idle_ticks_baresip=%d idle_wakeups_ours=%d "
              "idle_wakeups_baresip=%d call_median_ms_ours=%.1f call_median_ms_baresip=%.1f calls=%d "
              "idle_goal=%s call_goal=%s" % (span, idle["ours"], idle["baresip"], woke["ours"], woke["baresip"],
                                               median["ours"], median["baresip"], args.calls,
                                               "met" if idle_ok else "missed", "met" if call_ok else "missed"))
        return 0 if idle_ok and call_ok else 1
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
        for p in processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
        for f in logs:
            f.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ua", default=os.path.join(ROOT, "build", "default", "cli", "pexilo-ua"))
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--keep", action="store_true", help="keep the work directory (logs) afterwards")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="pexilo-vs-baresip-")
    try:
        return run(args, work)
    except Failure as failure:
        print("agent_vs_baresip: %s (logs in %s)" % (failure, work), file=sys.stderr)
        args.keep = True
        return 2
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("logs kept in %s" % work, file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
