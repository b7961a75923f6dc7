// vboard: the virtual LPC1768 board on the command line. See options.cpp for
// the usage, session.cpp for a run and test_command.cpp for the scenarios.
#include <cstdio>
#include <exception>
#include <variant>

#include "image/elf_image.h"
#include "vboard/options.h"
#include "vboard/session.h"
#include "vboard/test_command.h"

int main(int argc, char** argv) {
    using namespace vboard::cli;
    try {
        const auto parsed = parse_command_line(argc, argv);
        if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
        if (const TestOptions* test = std::get_if<TestOptions>(&parsed)) return run_tests(*test);
        return run_board(std::get<RunOptions>(parsed));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vboard: %s\n", e.what());
        return 2;
    } catch (const vboard::LoadError& e) {
        std::fprintf(stderr, "vboard: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vboard: internal error: %s\n", e.what());
        return 1;
    }
}
