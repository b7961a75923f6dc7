// Runs one bench kernel on the board for a number of turns and prints its
// result: a run for callgrind to count, the host instructions of two sizes
// taken apart giving a turn's cost without the set-up's (bench/host_cost.sh).
//
// Usage: kernel_turns KERNEL_BOARD_ELF KERNEL TURNS
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "board.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kernel_turns KERNEL_BOARD_ELF KERNEL TURNS\n");
        return 2;
    }
    try {
        vboard::Board b;
        b.load(argv[1]);
        const auto turns = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
        // About ten cycles a turn; the budget only guards against a runaway.
        const vboard::CallResult r = b.call(argv[2], {turns}, 40ull * turns + 1'000'000);
        if (!r.ok) {
            std::fprintf(stderr, "kernel_turns: %s: %s\n", argv[2], r.error.c_str());
            return 1;
        }
        std::printf("%s %u turns: result 0x%08x, %llu instructions\n", argv[2], turns, r.value,
                    static_cast<unsigned long long>(b.cpu().instructions()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kernel_turns: %s\n", e.what());
        return 1;
    }
    return 0;
}
