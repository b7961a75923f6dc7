#!/usr/bin/env bash
# A run's memory must not grow with its virtual length: the peak RSS of a
# firmware that talks on UART0 all the time (tests/images/chatter.S, 6250
# bytes a second), run for one and for four virtual hours, each with the
# console and a --trace to /dev/null. Goal: the 4 h peak within 10% of the 1 h.
# Usage: bash bench/memory.sh BUILD_DIR   (needs GNU time, Debian's package time)
set -euo pipefail

build=${1:?usage: bench/memory.sh BUILD_DIR}
image=$build/test-images/chatter.elf
peak_kb() {
  /usr/bin/time -f '%M' "$build/vboard" run "$image" --fast --for "$1" --trace /dev/null \
    2>&1 >/dev/null | tail -n 1
}
one=$(peak_kb 3600s)
four=$(peak_kb 14400s)
verdict=$(awk -v a="$one" -v b="$four" 'BEGIN { print (b <= a * 1.1) ? "met" : "NOT met" }')
printf '  peak RSS, 1 h of virtual time   %8d KB\n' "$one"
printf '  peak RSS, 4 h of virtual time   %8d KB  (goal: within 10%% of 1 h: %s)\n' "$four" "$verdict"
