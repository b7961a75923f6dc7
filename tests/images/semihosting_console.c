/* The semihosting console: each call's result, printed; what standard input
 * gave; the features file; the command line; the heap and stack; then an
 * application exit. */
#include "semihosting_print.h"

/* SYS_HEAPINFO's heap, as a linker script would name it; the stack's top is
 * image.ld's __stack_top, and nothing names its limit. */
__asm__(".global __heap_start\n.set __heap_start, 0x10004000\n"
        ".global __heap_end\n.set __heap_end, 0x10005000");

static int32_t open_file(const char *name, uint32_t length, uint32_t mode) {
    const uint32_t block[3] = {(uint32_t)name, mode, length};
    return semihost(SYS_OPEN, block);
}

static int32_t on_handle(uint32_t operation, int32_t handle) {
    const uint32_t block[1] = {(uint32_t)handle};
    return semihost(operation, block);
}

int main(void) {
    semihost(SYS_WRITEC, "A");
    semihost(SYS_WRITEC, "\n");
    put("write0 line\n");

    const int32_t out = open_file(":tt", 3, MODE_W);
    static const char written[] = "written by SYS_WRITE\n";
    const uint32_t write_block[3] = {(uint32_t)out, (uint32_t)written, sizeof written - 1};
    report("write left", semihost(SYS_WRITE, write_block));
    report("istty", on_handle(SYS_ISTTY, out));
    report("flen", on_handle(SYS_FLEN, out));
    const uint32_t seek_block[2] = {(uint32_t)out, 0};
    report("seek", semihost(SYS_SEEK, seek_block));
    report("errno", semihost_value(SYS_ERRNO, 0));
    report("istty of a closed handle", on_handle(SYS_ISTTY, 99));
    report("errno", semihost_value(SYS_ERRNO, 0));
    const int32_t error = -1, fine = 0;
    report("iserror -1", semihost(SYS_ISERROR, &error));
    report("iserror 0", semihost(SYS_ISERROR, &fine));

    const int32_t in = open_file(":tt", 3, MODE_R);
    char line[16] = {0};
    const uint32_t read_block[3] = {(uint32_t)in, (uint32_t)line, sizeof line - 1};
    report("read left", semihost(SYS_READ, read_block));
    put("read: ");
    put(line);
    put("\n");
    report("readc", semihost_value(SYS_READC, 0));
    report("close", on_handle(SYS_CLOSE, in));
    report("close again", on_handle(SYS_CLOSE, in));

    static const char features_name[] = ":semihosting-features";
    const int32_t features = open_file(features_name, sizeof features_name - 1, MODE_R);
    report("features flen", on_handle(SYS_FLEN, features));
    char magic[8] = {0};
    const uint32_t features_block[3] = {(uint32_t)features, (uint32_t)magic, 5};
    report("features read left", semihost(SYS_READ, features_block));
    magic[4] = (char)('0' + magic[4]);
    put("features: ");
    put(magic);
    put("\n");

    // Room for the image's own path, which is the default command line:
    // a checkout can sit deep in a file system.
    char cmdline[512];  // of the 1 KiB stack: the calls below go no deeper than a few words
    uint32_t cmdline_block[2] = {(uint32_t)cmdline, sizeof cmdline};
    report("cmdline", semihost(SYS_GET_CMDLINE, cmdline_block));
    put("cmdline: ");
    put(cmdline);
    put("\n");
    report("cmdline length", (int32_t)cmdline_block[1]);

    uint32_t info[4];
    const uint32_t *info_pointer = info;
    semihost(SYS_HEAPINFO, &info_pointer);
    put("heap ");
    put_hex(info[0]);
    put(" ");
    put_hex(info[1]);
    put(" stack ");
    put_hex(info[2]);
    put(" ");
    put_hex(info[3]);
    put("\n");

    semihost_value(SYS_EXIT, ADP_STOPPED_APPLICATION_EXIT);
    put("not reached\n");
    return 0;
}
