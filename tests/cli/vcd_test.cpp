// The --vcd waveform as its users' tools read it: sigrok-cli's UART decoder
// gets the banner back from TXD0, and the pins and the analog input change
// where the run changed them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace vcd_test {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kImages = TEST_IMAGES_DIR;

// Standard output of a shell command, or none when it could not run.
std::optional<std::string> command_output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
    if (::pclose(pipe.release()) != 0) return std::nullopt;
    return out;
}

struct Change {
    std::uint64_t step;  // in the file's timescale
    std::string value;
};

// Every value change of each signal, by name, $dumpvars included.
std::map<std::string, std::vector<Change>> read_changes(const std::string& vcd) {
    std::map<std::string, std::string> names;  // by identifier code
    std::map<std::string, std::vector<Change>> changes;
    static const std::regex kVar(R"(\$var (wire 1|real 64) (\S+) (\S+) \$end)");
    std::istringstream in(vcd);
    std::uint64_t step = 0;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, kVar)) {
            names[m[2]] = m[3];
        } else if (!line.empty() && line[0] == '#') {
            step = std::stoull(line.substr(1));
        } else if (!line.empty() && line[0] == 'r') {
            const auto space = line.find(' ');
            changes[names.at(line.substr(space + 1))].push_back({step, line.substr(1, space - 1)});
        } else if (line.size() >= 2 && (line[0] == '0' || line[0] == '1')) {
            changes[names.at(line.substr(1))].push_back({step, line.substr(0, 1)});
        }
    }
    return changes;
}

TEST(Waveform, SigrokDecodesTheBannerFromTxd0) {
    const ScratchDir scratch;
    const std::string vcd = scratch.path("run.vcd"), serial = scratch.path("serial.bin");
    const Outcome run = run_vboard({"run", kFirmware, "--for", "400ms", "--vcd", vcd, "--serial-out", serial});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string banner = read_file(serial).substr(0, 350);
    ASSERT_EQ(banner.size(), 350u);

    // The firmware's line rate: 18 MHz / (16 x 59) = 19067 baud.
    const auto decoded = command_output("sigrok-cli -i " + vcd +
                                        " -P uart:rx=TXD0:baudrate=19067 -B uart=rx 2>&1");
    ASSERT_TRUE(decoded) << "sigrok-cli did not run (scripts/setup.sh installs it)";
    EXPECT_EQ(decoded->substr(0, 350), banner);
}

TEST(Waveform, HeaderDeclaresEverySignalAndTheChangesFollowTheRun) {
    const ScratchDir scratch;
    const std::string vcd = scratch.path("run.vcd");
    const std::string events = scratch.write("events.txt", "250ms key down\n300ms key up\n320ms adc 1.25\n");
    const Outcome run = run_vboard({"run", kFirmware, "--for", "400ms", "--events", events, "--vcd", vcd});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string text = read_file(vcd);
    EXPECT_THAT(text, HasSubstr("$timescale 100 ns $end"));
    EXPECT_THAT(text, HasSubstr("$enddefinitions $end"));

    const auto changes = read_changes(text);
    for (const char* name : {"LED1", "LED8", "KEY", "TXD0", "TXD1", "AD0_2", "AOUT", "CCLK"})
        EXPECT_TRUE(changes.count(name)) << name << " is neither declared nor dumped";
    constexpr std::uint64_t kMs = 10'000;  // steps of 100 ns

    // The key's pin low from the press to the release; LED 1 lit after it.
    EXPECT_EQ(changes.at("KEY").back().value, "1");
    ASSERT_EQ(changes.at("KEY").size(), 3u);
    EXPECT_EQ(changes.at("KEY")[1].value, "0");
    EXPECT_NEAR(double(changes.at("KEY")[1].step), 250 * kMs, 1 * kMs);
    EXPECT_NEAR(double(changes.at("KEY")[2].step), 300 * kMs, 1 * kMs);
    EXPECT_EQ(changes.at("LED1").back().value, "1");
    EXPECT_GT(changes.at("LED1").back().step, changes.at("KEY")[1].step);
    EXPECT_EQ(changes.at("LED2").back().value, "0");

    EXPECT_EQ(changes.at("AD0_2").back().value, "1.25");
    EXPECT_NEAR(double(changes.at("AD0_2").back().step), 320 * kMs, 1 * kMs);
    // From the 4 MHz reset clock through 3 MHz to the PLL's 72 MHz.
    std::vector<std::string> rates;
    for (const Change& c : changes.at("CCLK")) rates.push_back(c.value);
    EXPECT_EQ(rates, (std::vector<std::string>{"4000000", "3000000", "72000000"}));

    // The banner's 350 frames follow each other without a gap, ten bits of
    // 52.4 us each: TXD0 idles high and changes only on bit boundaries.
    const auto& txd = changes.at("TXD0");
    ASSERT_GT(txd.size(), 350u);
    EXPECT_EQ(txd.front().value, "1");
    EXPECT_EQ(txd[1].value, "0");  // the first start bit
    const double bit = 1e7 / 19067.8;  // steps
    for (std::size_t i = 2; i < txd.size() && txd[i].step - txd[1].step < 3500 * bit; ++i) {
        const double bits = (txd[i].step - txd[1].step) / bit;
        EXPECT_NEAR(bits, std::round(bits), 0.05) << "change " << i;
    }
}

TEST(Waveform, UnwritableFileIsBadUsage) {
    const Outcome run = run_vboard({"run", kFirmware, "--for", "1ms", "--vcd", "/no/such/dir/run.vcd"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("/no/such/dir/run.vcd: cannot write"));
}


TEST(Waveform, PwmLedIsThePinItselfHighForItsMatchOfEachPeriod) {
    const ScratchDir scratch;
    const std::string vcd = scratch.path("run.vcd");
    const Outcome run = run_vboard({"run", kImages + "/pwm.elf", "--for", "10ms", "--vcd", vcd});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto changes = read_changes(read_file(vcd));
    // From 7 ms on LED4 (P2.2, PWM1.3) is high 100 counts of PCLK (1 MHz) in
    // every 1000: 1000 and 9000 steps of 100 ns.
    std::vector<Change> edges;
    for (const Change& c : changes.at("LED4"))
        if (c.step >= 70'000) edges.push_back(c);
    ASSERT_GE(edges.size(), 4u);
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NE(edges[i].value, edges[i - 1].value);
        EXPECT_EQ(edges[i].step - edges[i - 1].step, edges[i - 1].value == "1" ? 1000u : 9000u) << i;
    }
}

}  // namespace vcd_test
}  // namespace vboard_test
