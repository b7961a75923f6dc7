#!/usr/bin/env bash
# Writes the LPC17xx boot checksum into word 7 of a flat flash image, in place: the boot ROM
# runs the image only if the first eight little-endian words sum to 0 modulo 2^32. Also refuses
# an image whose word at 0x2FC happens to be a code read protection pattern, which would lock
# the chip against the debugger or the serial boot loader.
# Usage: boot-checksum.sh IMAGE.bin   (needs only od, printf and dd)
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 IMAGE.bin" >&2
    exit 2
fi
bin=$1

bytes=($(od -An -v -tu1 -N28 "$bin"))
if [ ${#bytes[@]} -ne 28 ]; then
    echo "$0: $bin is shorter than the vector table's first eight words" >&2
    exit 1
fi

sum=0
for ((w = 0; w < 7; w++)); do
    b=$((w * 4))
    word=$((bytes[b] | bytes[b + 1] << 8 | bytes[b + 2] << 16 | bytes[b + 3] << 24))
    sum=$(((sum + word) & 0xFFFFFFFF))
done
check=$(((0x100000000 - sum) & 0xFFFFFFFF))

if [ "$(wc -c < "$bin")" -ge $((0x300)) ]; then
    crp=($(od -An -v -tu1 -j $((0x2FC)) -N4 "$bin"))
    word=$((crp[0] | crp[1] << 8 | crp[2] << 16 | crp[3] << 24))
    case $word in
    $((0x12345678)) | $((0x87654321)) | $((0x43218765)) | $((0x4E697370)))
        printf '%s: word at 0x2FC is the protection pattern 0x%08X\n' "$0" "$word" >&2
        exit 1
        ;;
    esac
fi

printf "$(printf '\\%03o\\%03o\\%03o\\%03o' \
    $((check & 0xFF)) $((check >> 8 & 0xFF)) $((check >> 16 & 0xFF)) $((check >> 24 & 0xFF)))" |
    dd of="$bin" bs=1 seek=28 count=4 conv=notrunc status=none
