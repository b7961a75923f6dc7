#!/usr/bin/env bash
# Runs the benchmarks against a build directory and prints their figures:
# the image's size and stack high-water mark, the board's speed, how
# vboard test scales with its jobs, and what debugging, profiling and
# coverage cost, a snapshot's size and its save and load times, and what
# GDB's reverse history costs.
# Usage: bash bench/run.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/run.sh BUILD_DIR}
firmware=$build/fw/tamrisk.elf
kernels=$build/bench-kernel

for f in "$build/bench/image_size" "$build/bench/speed" "$build/bench/debug_cost" \
         "$build/bench/snapshot_cost" "$build/bench/kernel_turns" "$build/bench/reverse_cost" "$firmware" \
         "$kernels/kernel_board.elf" "$kernels/kernel_lm3s.elf"; do
  [ -e "$f" ] || { echo "bench: $f is missing; build first (make build)" >&2; exit 2; }
done

echo "== image size"
"$build/bench/image_size" "$firmware"
echo
echo "== speed"
"$build/bench/speed" "$firmware" "$kernels/kernel_board.elf" "$kernels/kernel_lm3s.elf"
echo
echo "== timer interrupts"
"$build/bench/timer_cost" "$build/test-images/timer_idle.elf" "$build/test-images/timer_10khz.elf"
echo
echo "== the board's host cost against the speed goals (callgrind, start-up, vboard test)"
bash "$(dirname "$0")/host_cost.sh" "$build"
echo
echo "== scenarios: vboard test -j N, threads against processes"
bash "$(dirname "$0")/scenario_jobs.sh" "$build"
echo
echo "== web page (events delivered at full speed)"
node "$(dirname "$0")/web_stream.mjs" "$build"
echo
echo "== memory over a long run"
bash "$(dirname "$0")/memory.sh" "$build"
echo
echo "== debugging and profiling"
"$build/bench/debug_cost" "$firmware"
echo
echo "== snapshots"
"$build/bench/snapshot_cost" "$firmware"
echo
echo "== reverse debugging"
"$build/bench/reverse_cost" "$firmware"
echo
echo "== coverage"
bash "$(dirname "$0")/coverage_cost.sh" "$build"
