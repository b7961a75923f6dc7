#!/usr/bin/env bash
# Writes the LPC17xx boot checksum into word 7 of a flash image, in place: the boot ROM runs
# the image only if the first eight little-endian words sum to 0 modulo 2^32. The image is a
# flat .bin, or an ELF whose first loaded segment is the flash from address 0 (the build patches
# the ELF, then makes the .bin and the .hex from it, so that all three carry the same word).
# Also refuses an image whose word at 0x2FC happens to be a code read protection pattern, which
# would lock the chip against the debugger or the serial boot loader.
# Usage: boot-checksum.sh IMAGE.elf|IMAGE.bin   (needs only od, printf and dd)
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 IMAGE.elf|IMAGE.bin" >&2
    exit 2
fi
image=$1

# A little-endian word of the file at byte `$1`.
word_at() {
    local b
    b=($(od -An -v -tu1 -j "$1" -N4 "$image"))
    if [ ${#b[@]} -ne 4 ]; then
        echo "$0: $image ends before byte $1" >&2
        exit 1
    fi
    echo $((b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24))
}

# Where flash address 0 is in the file, and how many of its bytes the file holds.
base=0
size=$(wc -c < "$image")
if [ "$(od -An -c -N4 "$image" | tr -d ' ')" = "177ELF" ]; then
    phoff=$(word_at 28)
    counts=($(od -An -v -tu2 -j 42 -N4 "$image"))  # e_phentsize, e_phnum
    size=0
    for ((i = 0; i < counts[1]; i++)); do
        ph=$((phoff + i * counts[0]))
        if [ "$(word_at "$ph")" -eq 1 ] && [ "$(word_at $((ph + 12)))" -eq 0 ]; then  # PT_LOAD at 0
            base=$(word_at $((ph + 4)))
            size=$(word_at $((ph + 16)))
            break
        fi
    done
fi
if [ "$size" -lt 32 ]; then
    echo "$0: $image does not hold the vector table's first eight words" >&2
    exit 1
fi

sum=0
for ((w = 0; w < 7; w++)); do
    sum=$(((sum + $(word_at $((base + w * 4)))) & 0xFFFFFFFF))
done
check=$(((0x100000000 - sum) & 0xFFFFFFFF))

if [ "$size" -ge $((0x300)) ]; then
    word=$(word_at $((base + 0x2FC)))
    case $word in
    $((0x12345678)) | $((0x87654321)) | $((0x43218765)) | $((0x4E697370)))
        printf '%s: word at 0x2FC is the protection pattern 0x%08X\n' "$0" "$word" >&2
        exit 1
        ;;
    esac
fi

printf "$(printf '\\%03o\\%03o\\%03o\\%03o' \
    $((check & 0xFF)) $((check >> 8 & 0xFF)) $((check >> 16 & 0xFF)) $((check >> 24 & 0xFF)))" |
    dd of="$image" bs=1 seek=$((base + 28)) count=4 conv=notrunc status=none
