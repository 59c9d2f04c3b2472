#!/usr/bin/env bash
# Runs one fuzz target for a fixed time over its seed corpus; new inputs go to a work folder in
# the build tree so the committed seeds stay as they are. Prints libFuzzer's final statistics
# (executions per second among them), and its whole output when it found something.
set -uo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/artifacts"
"$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" >"$work/output.txt" 2>&1
status=$?
if [ $status -ne 0 ]; then
  tail -n 80 "$work/output.txt"
else
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb))' "$work/output.txt"
fi
exit $status
