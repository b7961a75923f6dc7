#!/usr/bin/env bash
# How long a new user waits for `make test` on a fresh clone (its packages
# installed): the clone built and both suites run from nothing, on two cores
# (taskset -c 0,1, make JOBS=2) and on every core, RUNS times each (3 by
# default), printed with the median against its goal. It takes the better
# part of half an hour, so `make bench` leaves it out.
# Usage: bash bench/build_time.sh [RUNS]
set -euo pipefail

runs=${1:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

# One fresh clone's `make test`, its wall time in seconds.
one_run() {
  local cpus=$1 jobs=$2 dir=$work/clone
  rm -rf "$dir"
  git clone -q "$here" "$dir"
  local start end
  start=$(date +%s%N)
  if ! taskset -c "$cpus" make -C "$dir" test JOBS="$jobs" > "$work/log" 2>&1; then
    tail -n 30 "$work/log" >&2
    echo "bench: make test failed in a fresh clone" >&2
    exit 1
  fi
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.1f\n", ns / 1e9 }'
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

report() {
  local label=$1 cpus=$2 jobs=$3 goal=$4 times=()
  for _ in $(seq "$runs"); do times+=("$(one_run "$cpus" "$jobs")"); done
  local m
  m=$(median "${times[@]}")
  printf '%s: median %.0f s of %s (%s s each); goal <= %s s: %.2f of the goal\n' \
    "$label" "$m" "$runs" "$(printf '%.0f ' "${times[@]}" | sed 's/ $//')" "$goal" "$(awk -v m="$m" -v g="$goal" 'BEGIN { print m / g }')"
}

echo "fresh clone, make test (the normal build and its tests, then the sanitizer build and its tests)"
report "2 cores (taskset -c 0,1, JOBS=2)" 0,1 2 300
report "$cores cores (JOBS=$cores)" "0-$((cores - 1))" "$cores" 120
