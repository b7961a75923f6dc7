// Running the kernel image on qemu-system-arm's lm3s6965evb machine, timed
// from the host: the wall time includes qemu's start-up, which the caller
// cancels by taking the difference of two run sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace bench {

struct QemuRun {
    double seconds = 0;     // wall time from spawn to exit
    std::string result;     // the kernel's "result 0x..." line, if it printed one
    std::string error;      // why the run did not end as expected; empty when it did
};

// The qemu-system-arm found on PATH, if any.
std::optional<std::string> find_qemu();

// Runs `kernel` (0 = kernel_alu, 1 = kernel_mem) for `turns` turns; the two
// words are put at the start of RAM by qemu's loader device before reset.
QemuRun run_qemu(const std::string& qemu, const std::string& image, unsigned kernel,
                 std::uint32_t turns);

}  // namespace bench
