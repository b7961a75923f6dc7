#!/usr/bin/env bash
# What --coverage costs a run (a benchmark, not a test): the shipped firmware
# run for 40 s of virtual time with --fast, plain and with --coverage, as
# pairs taken one right after the other (so that both halves of a pair see
# the machine in the same speed state), the two in turn first. The median of
# the pairs' ratios is printed against its goal.
# Usage: bash bench/coverage_cost.sh BUILD_DIR [PAIRS]
set -euo pipefail

build=${1:?usage: bench/coverage_cost.sh BUILD_DIR [PAIRS]}
pairs=${2:-11}
vboard=$build/vboard
image=$build/fw/tamrisk.elf
goal=1.30
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The wall time of one run, in nanoseconds.
timed() {
  local start end
  start=$(date +%s%N)
  "$vboard" run "$image" --for 40s --fast "$@" >/dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

ratios=() plains=()
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    plain=$(timed); covered=$(timed --coverage "$work/c.info")
  else
    covered=$(timed --coverage "$work/c.info"); plain=$(timed)
  fi
  ratios+=("$(awk -v c="$covered" -v p="$plain" 'BEGIN { printf "%.3f", c / p }')")
  plains+=("$plain")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio=$(median "${ratios[@]}")
plain_ms=$(awk -v ns="$(median "${plains[@]}")" 'BEGIN { printf "%.0f", ns / 1e6 }')
verdict=$(awk -v r="$ratio" -v g="$goal" 'BEGIN { print (r <= g) ? "within" : "OVER" }')
echo "coverage cost, $image for 40 s virtual (plain: ${plain_ms} ms wall, the median of $pairs pairs):"
printf '  --coverage  %sx the plain run (goal: at most %sx; %s it)\n' "$ratio" "$goal" "$verdict"
echo "  each pair's ratio: ${ratios[*]}"
