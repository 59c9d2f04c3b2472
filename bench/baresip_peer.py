"""baresip as the benchmarks' peer: one home folder per process and its start-up, shared by
bench/agent_vs_baresip.py and bench/baresip_cpu.py so both run baresip the same way.

Every process listens on loopback only, plays a WAV file as its microphone (aufile) and sends
what it hears to aubridge with nothing on its other side (there is no sound card), at 8 kHz mono,
with G.711 as its only codec module.
"""

import os
import shutil
import socket
import subprocess

CONFIG = """poll_method\t\tepoll
sip_listen\t\t127.0.0.1:{sip_port}
net_interface\t\t127.0.0.1
dns_server\t\t127.0.0.1:53
call_local_timeout\t30
call_max_calls\t\t1
audio_player\t\taubridge,heard{suffix}
audio_alert\t\taubridge,alert{suffix}
audio_source\t\taufile,{wav}
ausrc_srate\t\t8000
auplay_srate\t\t8000
ausrc_channels\t\t1
auplay_channels\t\t1
audio_level\t\tno
rtcp_mux\t\tno
module_path\t\t/usr/lib/baresip/modules
module\t\t\tg711.so
module\t\t\taufile.so
module\t\t\taubridge.so
module_tmp\t\taccount.so
module_app\t\tmenu.so
"""

# Added to the configuration when the process is driven through its TCP control port.
CONTROL = """module_app\t\tctrl_tcp.so
ctrl_tcp_listen\t\t127.0.0.1:{ctrl_port}
"""


def installed():
    return shutil.which("baresip") is not None


def free_port(kind=socket.SOCK_DGRAM):
    """A port that is free on 127.0.0.1 now (UDP unless asked for another kind)."""
    s = socket.socket(socket.AF_INET, kind)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def ticks(pid):
    """User and system clock ticks a process has used (/proc/PID/stat)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def write_home(home, sip_port, wav, account, suffix="", ctrl_port=None):
    """Creates `home` with the configuration, the one account line `account` and no contacts.
    `suffix` ends the aubridge device names (distinct per process when several share a machine);
    with `ctrl_port` the process also listens for commands there."""
    os.makedirs(home, exist_ok=True)
    config = CONFIG.format(sip_port=sip_port, wav=wav, suffix=suffix)
    if ctrl_port is not None:
        config += CONTROL.format(ctrl_port=ctrl_port)
    with open(os.path.join(home, "config"), "w") as f:
        f.write(config)
    with open(os.path.join(home, "accounts"), "w") as f:
        f.write(account + "\n")
    open(os.path.join(home, "contacts"), "w").close()


def start(home, commands=(), log=None):
    """Starts baresip on `home`; `commands` are run at start-up (-e), its output goes to `log`
    (a file) or nowhere."""
    argv = ["baresip", "-f", home]
    for command in commands:
        argv += ["-e", command]
    out = log if log is not None else subprocess.DEVNULL
    return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT if log is not None else subprocess.DEVNULL)
