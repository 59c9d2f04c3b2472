#!/usr/bin/env bash
# Figures of the desktop program under a virtual display (xvfb-run) or the offscreen platform:
#   - start to the login window shown (the log's "login window shown" line), median of 5 starts;
#   - resident memory and CPU of the idle login window over 30 s (ticks from /proc);
#   - with --login: the demo's local service (scripts/demo with a display: portal simulator,
#     kamailio behind the relay, stund, the echo callee 9999) and pexilo on it, driven by its
#     scripted input (PEXILO_TEST_INPUT): Return pressed to "main window shown" (portal login,
#     network check, registration), RSS and CPU of the idle registered window, then RSS and CPU
#     during a call to the echo.
#   - with --mappings as well: the largest resident mappings of the idle registered program
#     (kB per file, anonymous memory as [anon], [heap] and [stack]), to see what the figure is made of.
# Usage: bench/window_figures.sh [--pexilo PATH] [--seconds N] [--login [--mappings]]
set -euo pipefail
cd "$(dirname "$0")/.."
pexilo="build/default/ui/pexilo"
seconds=30
login=0
mappings=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --pexilo) pexilo="$2"; shift 2 ;;
        --seconds) seconds="$2"; shift 2 ;;
        --login) login=1; shift ;;
        --mappings) mappings=1; shift ;;
        *) echo "usage: $0 [--pexilo PATH] [--seconds N] [--login [--mappings]]" >&2; exit 2 ;;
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

[[ $login -eq 1 ]] || exit 0

# The registered window on the demo's local service. The demo opens pexilo when it sees a display;
# under the offscreen platform the display is only that sign.
home=$(mktemp -d)
fifo="$home/input"
mkfifo "$fifo"
DISPLAY="${DISPLAY:-:0}" PEXILO_TEST_INPUT=1 PEXILO_DEMO_HOME="$home" PEXILO_DEMO_PEXILO="$PWD/$pexilo" \
    bash scripts/demo <"$fifo" >"$home/demo.out" 2>&1 &
demo=$!
exec 3>"$fifo"
wait_log "$home/talk.dat" "login window shown" || { echo "no login window" >&2; kill "$demo"; exit 1; }
pid=""
for _ in $(seq 1 100); do
    pid=$(pgrep -n -f -- "--home $home\$" || true)
    [[ -n "$pid" ]] && break
    sleep 0.05
done
sleep 1
t0=$(now_ms)
echo "key Return" >&3
wait_log "$home/talk.dat" "main window shown" || { echo "no registration" >&2; kill "$pid" "$demo"; exit 1; }
echo "login_to_registered_ms $(( $(now_ms) - t0 ))"
sleep 2
c0=$(cpu_ticks "$pid")
sleep "$seconds"
c1=$(cpu_ticks "$pid")
echo "registered_idle rss_kb=$(rss_kb "$pid") cpu_percent=$(awk -v d=$((c1 - c0)) -v t="$tick" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / t / s}')"
if [[ $mappings -eq 1 ]]; then
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6 == "" ? "[anon]" : $6 }
         /^Rss:/ { rss[name] += $2 }
         END { for (n in rss) print rss[n], n }' "/proc/$pid/smaps" | sort -rn | head -25 | sed 's/^/  mapping_rss_kb /'
fi
echo "type 9999" >&3
echo "key Return" >&3
sleep 3
echo "text statusLine" >&3
c0=$(cpu_ticks "$pid")
sleep 5
c1=$(cpu_ticks "$pid")
echo "in_call status=$(grep -o '"name":"statusLine","text":"[^"]*"' "$home/demo.out" | tail -1 | sed 's/.*"text":"//; s/"$//') rss_kb=$(rss_kb "$pid") cpu_percent=$(awk -v d=$((c1 - c0)) -v t="$tick" 'BEGIN {printf "%.2f", 100 * d / t / 5}')"
echo "click hangUpButton" >&3
sleep 1
kill "$pid" 2>/dev/null || true
exec 3>&-
wait "$demo" 2>/dev/null || true
rm -rf "$home"
