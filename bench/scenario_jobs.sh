#!/usr/bin/env bash
# How `vboard test -j N` scales, and whether threads in one process (what it
# does) or separate processes would scale better: the project's scenarios,
# each copied COPIES times, run with N threads, and split into N shards run
# as N processes of -j 1 at once. The two take turns, five runs each, and the
# best wall time of each counts: on a shared machine the others' load only
# ever slows a run down.
# Usage: bash bench/scenario_jobs.sh BUILD_DIR [COPIES]
set -euo pipefail

build=${1:?usage: bench/scenario_jobs.sh BUILD_DIR [COPIES]}
copies=${2:-8}
vboard=$build/vboard
image=$build/fw/tamrisk.elf
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

files=()
for c in $(seq "$copies"); do
  for f in "$here"/tests/scenarios/*.yaml; do
    copy="$work/$(basename "$f" .yaml)-$c.yaml"
    cp "$f" "$copy"
    files+=("$copy")
  done
done

# One run of a command: "WALL CPU" in seconds, CPU being user plus system
# time of all its processes and threads.
timed() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null; } 2>&1 | awk '{print $1, $2 + $3}'
}
# The better of two "WALL CPU" pairs, by wall time.
better() { echo "$1 $2" | awk '{if ($3 == "" || $1 < $3) print $1, $2; else print $3, $4}'; }
threads() { "$vboard" test --image "$image" -j "$1" "${files[@]}"; }
processes() {
  local n=$1 pids=()
  for ((s = 0; s < n; s++)); do
    local shard=()
    for ((i = s; i < ${#files[@]}; i += n)); do shard+=("${files[i]}"); done
    "$vboard" test --image "$image" -j 1 "${shard[@]}" >/dev/null &
    pids+=($!)
  done
  local status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  return $status
}

cores=$(getconf _NPROCESSORS_ONLN)  # what vboard test -j defaults to
echo "${#files[@]} scenarios ($copies copies of tests/scenarios), $cores cores, load average $(cut -d' ' -f1 /proc/loadavg)"
echo "best of 5 wall times; CPU = user + system seconds of that run"
printf '%4s  %10s %8s %8s  %10s %8s %8s\n' N threads speedup CPU processes speedup CPU
base=""
for n in 1 2 4 8 "$cores"; do
  [ "$n" -le "$cores" ] || continue
  t="" p=""
  for _ in 1 2 3 4 5; do
    t=$(better "$(timed threads "$n")" "$t")
    p=$(better "$(timed processes "$n")" "$p")
  done
  read -r tw tc <<<"$t"
  read -r pw pc <<<"$p"
  [ -n "$base" ] || base=$tw
  printf '%4s  %8.3f s %7.2fx %6.2f s  %8.3f s %7.2fx %6.2f s\n' "$n" \
    "$tw" "$(echo "$base $tw" | awk '{print $1 / $2}')" "$tc" \
    "$pw" "$(echo "$base $pw" | awk '{print $1 / $2}')" "$pc"
done
