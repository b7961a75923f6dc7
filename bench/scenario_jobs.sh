#!/usr/bin/env bash
# How `vboard test -j N` scales, and whether threads in one process (what it
# does) or separate processes would scale better: the project's scenarios,
# each copied COPIES times, run with N threads, and split into N shards run
# as N processes of -j 1 at once. Best wall time of three runs each.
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

# The best of three runs of a command: "WALL CPU", in seconds, CPU being
# user plus system time of all its processes and threads.
best_of_three() {
  local best="" TIMEFORMAT='%R %U %S'
  for _ in 1 2 3; do
    local t
    t=$( { time "$@" >/dev/null; } 2>&1 )
    best=$(echo "$t $best" | awk '{w = $1; c = $2 + $3; if ($4 == "" || w < $4) print w, c; else print $4, $5}')
  done
  echo "$best"
}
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

cores=$(nproc)
echo "${#files[@]} scenarios ($copies copies of tests/scenarios), $cores cores, load average $(cut -d' ' -f1 /proc/loadavg)"
echo "best of 3 wall times; CPU = user + system seconds of the whole run"
printf '%4s  %10s %8s %8s  %10s %8s %8s\n' N threads speedup CPU processes speedup CPU
base=""
for n in 1 2 4 8 "$cores"; do
  [ "$n" -le "$cores" ] || continue
  read -r tw tc < <(best_of_three threads "$n")
  read -r pw pc < <(best_of_three processes "$n")
  [ -n "$base" ] || base=$tw
  printf '%4s  %8.3f s %7.2fx %6.2f s  %8.3f s %7.2fx %6.2f s\n' "$n" \
    "$tw" "$(echo "$base $tw" | awk '{print $1 / $2}')" "$tc" \
    "$pw" "$(echo "$base $pw" | awk '{print $1 / $2}')" "$pc"
done
