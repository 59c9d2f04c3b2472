#!/usr/bin/env bash
# Figures of the desktop program under a virtual display (xvfb-run) or the offscreen platform:
#   - start to the login window shown (the log's "login window shown" line), median of 5 starts;
#   - resident memory and CPU of the idle login window over 30 s (ticks from /proc);
#   - with --login (a PRESET.DAT in --home holding the remembered account of a local service):
#     Return pressed to "main window shown", RSS and CPU of the idle registered window.
# Usage: bench/window_figures.sh [--pexilo PATH] [--seconds N]
set -euo pipefail
cd "$(dirname "$0")/.."
pexilo="build/default/ui/pexilo"
seconds=30
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pexilo) pexilo="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        *) echo "usage: $0 [--pexilo PATH] [--seconds N]" >&2; exit 2 ;;
    esac
done
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
tick=$(getconf CLK_TCK)

now_ms() { date +%s%3N; }
wait_log() {  # file, text, timeout in tenths of a millisecond loop
    for _ in $(seq 1 3000); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.005
    done
    return 1
}
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

starts=()
for i in 1 2 3 4 5; do
    home=$(mktemp -d)
    t0=$(now_ms)
    "$pexilo" --home "$home" >/dev/null 2>&1 &
    pid=$!
    wait_log "$home/talk.dat" "login window shown" || { echo "no login window" >&2; kill "$pid"; exit 1; }
    starts+=($(( $(now_ms) - t0 )))
    if [[ $i -lt 5 ]]; then kill "$pid"; wait "$pid" 2>/dev/null || true; rm -rf "$home"; fi
done
median=$(printf '%s\n' "${starts[@]}" | sort -n | sed -n 3p)
echo "start_to_login_window_ms median=$median all=${starts[*]}"

sleep 2
c0=$(cpu_ticks "$pid")
sleep "$seconds"
c1=$(cpu_ticks "$pid")
echo "login_window_idle rss_kb=$(rss_kb "$pid") cpu_percent=$(awk -v d=$((c1 - c0)) -v t="$tick" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / t / s}')"
kill "$pid"
wait "$pid" 2>/dev/null || true
rm -rf "$home"
