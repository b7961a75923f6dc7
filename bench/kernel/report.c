/* Prints the kernel's result as "result 0x%08x\n" through semihosting; no C
   library in these images, so the hex is done by hand. */
#include <stdint.h>

void semihost_write0(const char *s);
void report_result(uint32_t value);

void report_result(uint32_t value)
{
    char line[] = "result 0x00000000\n";
    for (int i = 0; i < 8; ++i) {
        uint32_t nibble = (value >> (28 - 4 * i)) & 0xFu;
        line[9 + i] = (char)(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
    }
    semihost_write0(line);
}
