#!/usr/bin/env bash
# Runs one fuzz target for a fixed time over its seed corpus; new inputs go to a work folder in
# the build tree so the committed seeds stay as they are. Prints libFuzzer's final statistics
# (executions per second among them).
set -euo pipefail
target=$1 seeds=$2 work=$3 seconds=$4
mkdir -p "$work/corpus" "$work/artifacts"
exec "$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds"
