// The page's server is a module beside the program (vboard-web.so), loaded
// only by a run with --web: a vboard copied without it still runs, a run
// that asks for the page says which file did not load, and the module's
// refusals reach the program as any other bad usage.
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "vboard_process.h"

namespace vboard_test {
namespace web_module_test {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;

// A command's exit code and what it wrote to standard output and error.
Outcome run_command(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed: " + command);
    Outcome outcome;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) outcome.out.append(buffer, n);
    const int status = ::pclose(pipe);
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

TEST(WebModule, AProgramWithoutItRunsAndARunWithWebSaysWhatDidNotLoad) {
    ScratchDir dir;
    const std::string vboard = dir.path("vboard");
    std::filesystem::copy_file(VBOARD_EXE, vboard);

    const Outcome plain = run_command(vboard + " run " + kFirmware + " --for 1ms");
    EXPECT_EQ(plain.exit_code, 0) << plain.out;

    const Outcome web = run_command(vboard + " run " + kFirmware + " --for 1ms --web 0");
    EXPECT_EQ(web.exit_code, 1) << web.out;
    EXPECT_THAT(web.out, HasSubstr("vboard: internal error: --web: the page's server did not load (" +
                                   dir.path("vboard-web.so") + ": cannot open shared object file"));
}

TEST(WebModule, APortInUseIsBadUsageSaidByTheModule) {
    const TakenPort taken;
    const std::string& port = taken.port();

    const Outcome web = run_command(std::string(VBOARD_EXE) + " run " + kFirmware + " --for 1ms --web " + port);
    EXPECT_EQ(web.exit_code, 2) << web.out;
    EXPECT_EQ(web.out, "vboard: --web: cannot listen on 127.0.0.1:" + port + " (in use?)\n");
}

}  // namespace web_module_test
}  // namespace vboard_test
