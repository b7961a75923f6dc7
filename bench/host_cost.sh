#!/usr/bin/env bash
# The board's own cost, against the speed goals (a benchmark, not a test):
# - host instructions per virtual second of the shipped firmware's steady
#   state, counted by callgrind: runs of 1, 2 and 3 s taken apart, which
#   leaves the start-up out (goal: at most 80 M), and of it the board's own
#   a peripheral access: the engine's callbacks into the board, the models'
#   work they set off included, over the accesses they took;
# - host instructions a turn of the bench kernels (kernel_turns under
#   callgrind, 100,000 and 200,000 turns taken apart);
# - a process's start: the median wall time of `vboard --version` and of a
#   run of 1 us of the firmware, beside /bin/true's, and the host
#   instructions of that run (goal: at most 5 ms to the first instruction,
#   which the short run bounds from above);
# - `vboard test` on 512 copies of the shipped scenarios, -j 15 and -j 1, in
#   scenarios a wall second (the better of three; goals 1,500 and 300).
# A scenario's cost is split into its run and the rest (the board's making,
# the image's load, its file read, its outputs), before against main at
# 2d57a8f, before the images were read once and the engine's translations
# of flash kept for a thread's next scenario.
# The figures before are those of the board just before the RAM stores, the
# block hook's quiet window and the kept engine (main at f90f37c), counted
# the same way on the same firmware; for the firmware's steady state and a
# peripheral access also those just before the ADC's and the UART's register
# paths were cut (main at 264ee3c), and just before the engine's regions
# were made one a window and the peripheral access's path shortened (main at
# abd49aa); for a process's start also those just before the page's server
# became a module and the libraries static (main at 4207408).
# callgrind's counts do not move with the machine's speed state; the wall
# times do (docs/performance.md).
# Usage: bash bench/host_cost.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: bench/host_cost.sh BUILD_DIR}
vboard=$build/vboard
image=$build/fw/tamrisk.elf
kernels=$build/bench-kernel/kernel_board.elf
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# callgrind's count of host instructions of a command; CG_OUT keeps its
# output file.
refs() {
  valgrind --tool=callgrind --callgrind-out-file="${CG_OUT:-/dev/null}" "$@" 2>&1 >/dev/null |
    awk '/I *refs:/ { gsub(",", "", $NF); print $NF }'
}
# From a kept output: the host instructions of the board's peripheral-access
# callbacks, inclusive, and the number of calls they took.
access_cost() {
  callgrind_annotate --inclusive=yes --tree=caller "$1" | awk '
    /^$/ { calls = 0; next }
    / < / && match($0, /\(([0-9,]+)x\)/) {
      c = substr($0, RSTART + 1, RLENGTH - 3); gsub(",", "", c); calls += c; next
    }
    / \* / && /cpu\.cpp:vboard::Cpu::on_mmio_(read|write)\(/ && !/\[/ {
      v = $1; gsub(",", "", v); cost += v; n += calls
    }
    END { print cost, n }'
}
verdict() { awk -v v="$1" -v g="$2" -v s="$3" 'BEGIN { ok = (s == "max") ? v <= g : v >= g; print ok ? "met" : "NOT met" }'; }

if command -v valgrind >/dev/null; then
  a=$(CG_OUT=$work/fw1.out refs "$vboard" run "$image" --for 1s)
  b=$(CG_OUT=$work/fw2.out refs "$vboard" run "$image" --for 2s)
  c=$(refs "$vboard" run "$image" --for 3s)
  per=$(awk -v a="$a" -v b="$b" -v c="$c" 'BEGIN { printf "%.1f", (c - a) / 2 / 1e6 }')
  echo "host instructions per virtual second, firmware steady state (callgrind, 1 s, 2 s, 3 s runs):"
  printf '  %s M (%s, %s M a second apart); before 179.4 M, 154.6 M, 108.0 M; goal at most 80 M: %s\n' "$per" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", (b - a) / 1e6 }')" \
    "$(awk -v b="$b" -v c="$c" 'BEGIN { printf "%.2f", (c - b) / 1e6 }')" "$(verdict "$per" 80 max)"
  read -r cost1 n1 <<<"$(access_cost "$work/fw1.out")"
  read -r cost2 n2 <<<"$(access_cost "$work/fw2.out")"
  awk -v c1="$cost1" -v c2="$cost2" -v n1="$n1" -v n2="$n2" 'BEGIN {
    printf "  of it the board%s, a peripheral access: %.0f host instructions", "\047s", (c2 - c1) / (n2 - n1)
    printf " (%.1f M, %d accesses a virtual second); before 652, 248\n", (c2 - c1) / 1e6, n2 - n1 }'
  echo "host instructions a turn of the bench kernels (callgrind, 100,000 and 200,000 turns):"
  for k in kernel_alu:147 kernel_mem:1470 kernel_svc:7262; do
    name=${k%%:*} before=${k##*:}
    x=$(refs "$build/bench/kernel_turns" "$kernels" "$name" 100000)
    y=$(refs "$build/bench/kernel_turns" "$kernels" "$name" 200000)
    awk -v n="$name" -v x="$x" -v y="$y" -v b="$before" \
      'BEGIN { t = (y - x) / 100000; printf "  %-10s %6.0f a turn; before %d: %.2fx fewer\n", n, t, b, b / t }'
  done
  setup=$(refs "$vboard" run "$image" --for 1us)
  printf "  a run of 1 us, start-up and end: %.1f M host instructions (before 31.6 M; 28.4 M before the start-up's cuts)\n" \
    "$(awk -v s="$setup" 'BEGIN { print s / 1e6 }')"
  version=$(refs "$vboard" --version)
  printf "  vboard --version: %.1f M host instructions (14.9 M before the start-up's cuts)\n" \
    "$(awk -v s="$version" 'BEGIN { print s / 1e6 }')"
  suite=$(CG_OUT=$work/suite8.out refs "$vboard" test --image "$image" -j 1 "$here"/tests/scenarios/*.yaml)
  printf '  vboard test -j 1 on the shipped scenarios: %.1f M host instructions (before 956.3 M, 590.1 M)\n' \
    "$(awk -v s="$suite" 'BEGIN { print s / 1e6 }')"
  # A scenario's own cost beside its run's: 8 copies of the shipped
  # scenarios against them once, taken apart; the run is Lpc1768::run and
  # below, reading the file read_scenario.
  copies=()
  for c in $(seq 8); do
    for f in "$here"/tests/scenarios/*.yaml; do
      copies+=("$work/fixed-$(basename "$f" .yaml)-$c.yaml")
      cp "$f" "${copies[-1]}"
    done
  done
  suite64=$(CG_OUT=$work/suite64.out refs "$vboard" test --image "$image" -j 1 "${copies[@]}")
  inclusive() {
    callgrind_annotate --inclusive=yes "$1" | awk -v f="$2" '!found && index($0, f) && /\[/ { gsub(",", "", $1); print $1; found = 1 }'
  }
  run8=$(inclusive "$work/suite8.out" "vboard::Lpc1768::run(")
  run64=$(inclusive "$work/suite64.out" "vboard::Lpc1768::run(")
  read8=$(inclusive "$work/suite8.out" "vboard::cli::read_scenario(")
  read64=$(inclusive "$work/suite64.out" "vboard::cli::read_scenario(")
  n=$((${#copies[@]} - ${#copies[@]} / 8))
  awk -v t8="$suite" -v t64="$suite64" -v r8="$run8" -v r64="$run64" -v y8="$read8" -v y64="$read64" -v n="$n" 'BEGIN {
    printf "  a scenario, %d more taken apart: its run %.1f M host instructions (before 62.5 M), ", n, (r64 - r8) / n / 1e6
    printf "the rest %.2f M (before 6.32 M), of it reading its file %.2f M (before 1.59 M)\n", \
      ((t64 - r64) - (t8 - r8)) / n / 1e6, (y64 - y8) / n / 1e6 }'
else
  echo "valgrind not found: no callgrind counts (bash scripts/setup.sh --bench)"
fi

# The median wall time of 21 runs of a command, in ms.
median_ms() {
  local t=()
  for _ in $(seq 21); do
    local s e
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t+=($(((e - s) / 1000)))
  done
  printf '%s\n' "${t[@]}" | sort -n | awk '{ v[NR] = $1 } END { printf "%.2f", v[11] / 1000 }'
}
echo "a process's start, the median of 21 runs (wall):"
floor=$(median_ms /bin/true)
version=$(median_ms "$vboard" --version)
run=$(median_ms "$vboard" run "$image" --for 1us)
echo "  /bin/true ${floor} ms (the cost of starting any process here)"
echo "  vboard --version ${version} ms; a run of 1 us ${run} ms"
over=$(awk -v r="$run" -v f="$floor" 'BEGIN { printf "%.2f", r - f }')
echo "  the run beyond /bin/true: ${over} ms; goal at most 5 ms to the first instruction: $(verdict "$over" 5 max)"

files=()
for c in $(seq 64); do
  for f in "$here"/tests/scenarios/*.yaml; do
    copy="$work/$(basename "$f" .yaml)-$c.yaml"
    cp "$f" "$copy"
    files+=("$copy")
  done
done
rate() {
  local best=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N); "$vboard" test --image "$image" -j "$1" "${files[@]}" >/dev/null; e=$(date +%s%N)
    local r; r=$(awk -v n="${#files[@]}" -v ns="$((e - s))" 'BEGIN { printf "%.0f", n / (ns / 1e9) }')
    if [ -z "$best" ] || [ "$r" -gt "$best" ]; then best=$r; fi
  done
  echo "$best"
}
echo "vboard test, ${#files[@]} scenarios (64 copies of tests/scenarios), the better of three:"
j15=$(rate 15); j1=$(rate 1)
echo "  -j 15: $j15 scenarios a second; goal at least 1500: $(verdict "$j15" 1500 min)"
echo "  -j 1:  $j1 scenarios a second; goal at least 300: $(verdict "$j1" 300 min)"
