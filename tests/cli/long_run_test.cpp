// A long run of the firmware through the program, with the key pressed and the
// analog input moved all along, every output written: what the sanitizer
// build runs to find memory and undefined-behaviour faults that short runs miss.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "vboard_process.h"

namespace vboard_test {
namespace long_run_test {

using ::testing::HasSubstr;
using ::testing::Not;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(LongRun, FiveMinutesOfKeyPressesAndAnalogStepsEndCleanly) {
    constexpr unsigned kSeconds = 300;
    // A press every 250 ms, held 50 ms; the input stepped every 100 ms by
    // 50 mV up to 3.2 V and down again, so that every step is reported.
    std::string events;
    unsigned presses = 0, steps = 0;
    for (unsigned ms = 100; ms + 500 < kSeconds * 1000; ms += 50) {
        if (ms % 250 == 0) {
            events += std::to_string(ms) + "ms key down\n";
            ++presses;
        }
        if (ms % 250 == 50) events += std::to_string(ms) + "ms key up\n";
        if (ms % 100 == 0) {
            const unsigned step = ms / 100 % 128;  // 0 to 64 and back
            const unsigned mv = 50 * (step <= 64 ? step : 128 - step) + 25;
            events += std::to_string(ms) + "ms adc " + std::to_string(mv / 1000.0) + "\n";
            ++steps;
        }
    }
    const ScratchDir scratch;
    const std::string serial = scratch.path("serial.bin"), trace = scratch.path("trace.jsonl");
    const Outcome run =
        run_vboard({"run", FIRMWARE_ELF, "--for", std::to_string(kSeconds) + "s", "--events",
                    scratch.write("events.txt", events), "--serial-out", serial, "--trace", trace});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("faulted")));

    const std::string bytes = read_file(serial);
    EXPECT_EQ(count(bytes, " On!\r\n") + count(bytes, "Led all Off!\r\n"), presses);
    EXPECT_EQ(count(bytes, "Led all Off!\r\n"), presses / 9);
    // A reading that straddles a step averages old and new input: a report
    // for it, and one for the new input.
    const std::size_t reports = count(bytes, "The ADC converter sampled voltage is: ");
    EXPECT_GE(reports, steps);
    EXPECT_LE(reports, 2 * steps);
    EXPECT_TRUE(read_file(trace).ends_with("}\n"));
}

}  // namespace long_run_test
}  // namespace vboard_test
