#!/usr/bin/env bash
# How long a new user waits for `make test` on a fresh clone (its packages
# installed): the clone built and both suites run from nothing, on two cores
# (taskset -c 0,1, make JOBS=2) and on every core, RUNS times each (3 by
# default), printed with the median against its goal. It takes the better
# part of half an hour, so `make bench` leaves it out.
#
# With --cpu, where the time goes instead, in CPU time (user plus system), which
# other programs on the machine change far less than wall time: a fresh clone's
# two builds as `make test JOBS=2` configures them, every compile and link
# command timed on its own, summed per target and in all, the slowest files,
# and each build's ctest time.
# Usage: bash bench/build_time.sh [RUNS]
#        bash bench/build_time.sh --cpu [JOBS]
set -euo pipefail

# As the compiler launcher of --cpu: runs the command, adds its CPU seconds and
# its output file to LOG.
if [ "${1:-}" = "--launch" ]; then
  log=$2
  shift 2
  out="" prev=""
  for a in "$@"; do
    [ "$prev" = "-o" ] && out=$a
    prev=$a
  done
  times_file=$(mktemp)
  TIMEFORMAT='%3U %3S'
  status=0
  { time "$@" 2>&4; } 4>&2 2>"$times_file" || status=$?
  awk -v o="$out" '{ printf "%.2f\t%s\n", $1 + $2, o }' "$times_file" >> "$log"
  rm -f "$times_file"
  exit "$status"
fi

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)

cpu_report() {
  local jobs=${1:-2} dir=$work/c
  git clone -q "$here" "$dir"
  if [ -e "$here/tests/browser/node_modules" ]; then
    ln -s "$(readlink -f "$here/tests/browser/node_modules")" "$dir/tests/browser/node_modules"
  fi
  local batch=4 generator=()
  [ "$jobs" -le 4 ] && batch=0
  command -v ninja > /dev/null && generator=(-G Ninja)
  for build in build build-asan; do
    local log=$work/$build.log launch="bash;$dir/bench/build_time.sh;--launch;$work/$build.log" extra=()
    if [ "$build" = build-asan ]; then
      extra=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "-DVBOARD_SANITIZE=address,undefined"
             -DVBOARD_FUZZ=ON "-DVBOARD_IMAGES_FROM=$dir/build")
    fi
    : > "$log"
    if ! { cmake "${generator[@]}" -S "$dir" -B "$dir/$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVBOARD_UNITY_BATCH=$batch "${extra[@]}" \
             "-DCMAKE_C_COMPILER_LAUNCHER=$launch" "-DCMAKE_CXX_COMPILER_LAUNCHER=$launch" \
             "-DCMAKE_CXX_LINKER_LAUNCHER=$launch" && cmake --build "$dir/$build" -j "$jobs"; } > "$work/out" 2>&1; then
      tail -n 30 "$work/out" >&2
      echo "bench: the $build build failed" >&2
      exit 1
    fi
    echo "$build (unity batch $batch, -j $jobs): CPU seconds of its compile and link commands"
    # A target's name is the folder CMake gives its objects; a link is named by its output.
    awk '{ o = $2; t = o
           if (match(o, /[A-Za-z0-9_]+\.dir\//)) t = substr(o, RSTART, RLENGTH - 5)
           else { n = split(o, p, "/"); t = "link " p[n] }
           s[t] += $1; total += $1 }
         END { for (k in s) printf "%8.1f  %s\n", s[k], k; printf "%8.1f  TOTAL\n", total }' "$log" | sort -rn
    echo "  its slowest commands:"
    sort -rn "$log" | head -n 5 | awk '{ printf "%8.1f  %s\n", $1, $2 }'
    local start end
    start=$(date +%s%N)
    ctest --test-dir "$dir/$build" -j "$jobs" > "$work/ctest" 2>&1 || { tail -n 30 "$work/ctest" >&2; exit 1; }
    end=$(date +%s%N)
    awk -v ns=$((end - start)) -v n="$(grep -c ' Passed ' "$work/ctest")" \
      'BEGIN { printf "  its ctest -j '"$jobs"': %d tests passed, %.1f s wall\n\n", n, ns / 1e9 }'
  done
}

if [ "${1:-}" = "--cpu" ]; then
  cpu_report "${2:-2}"
  exit 0
fi

runs=${1:-3}

# One fresh clone's `make test`, its wall time in seconds.
one_run() {
  local cpus=$1 jobs=$2 dir=$work/c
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
