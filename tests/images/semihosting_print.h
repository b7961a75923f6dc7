/* Text out through the semihosting console: strings and numbers. */
#ifndef SEMIHOSTING_PRINT_H
#define SEMIHOSTING_PRINT_H

#include "semihosting_calls.h"

/* Numbers are formatted in stack buffers, then sent to the host as zero-terminated strings through
   SYS_WRITE0. */
static inline void put(const char *text) { semihost(SYS_WRITE0, text); }

static inline void put_decimal(int32_t value) {
    /* Just fits -2147483648: eleven characters and the terminator. */
    char digits[12];
    char *p = digits + sizeof digits - 1;
    /* Negating as unsigned gives INT32_MIN its magnitude, 2147483648, where -value would overflow. */
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    *p = 0;
    /* Tests after the first digit, so 0 prints "0". */
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    put(p);
}

static inline void put_hex(uint32_t value) {
    char digits[11] = "0x";
    /* Highest nibble first, leading zeros kept: 0x1F becomes 0x0000001f. */
    for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
    digits[10] = 0;
    put(digits);
}

/* "name value\n" */
static inline void report(const char *name, int32_t value) {
    put(name);
    put(" ");
    put_decimal(value);
    put("\n");
}

#endif
