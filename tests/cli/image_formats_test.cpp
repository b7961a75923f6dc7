// The images a user flashes, given to `vboard run`: the ELF, tamrisk.bin and
// tamrisk.hex run alike, told apart by content; a .bin or .hex whose boot
// checksum is wrong is refused in one line, as the boot ROM would not start
// it; an ELF runs without a word about its checksum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "vboard_process.h"

namespace vboard_test {
namespace image_formats_test {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::filesystem::path kFirmware = FIRMWARE_ELF;

std::string output(const char* name) { return (kFirmware.parent_path() / name).string(); }

Outcome run_image(const std::string& path) {
    return run_vboard({"run", path, "--for", "300ms", "--raw"});
}

TEST(ImageFormats, BinAndHexRunAsTheElfDoesWithoutAWarning) {
    const Outcome elf = run_image(kFirmware.string());
    ASSERT_EQ(elf.exit_code, 0) << elf.err;
    EXPECT_EQ(elf.err, "");
    ASSERT_THAT(elf.out, HasSubstr("\r\n"));
    for (const char* name : {"tamrisk.bin", "tamrisk.hex"}) {
        const Outcome run = run_image(output(name));
        EXPECT_EQ(run.exit_code, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(run.out, elf.out) << name;
    }
}

TEST(ImageFormats, FormatIsToldByContentNotByName) {
    const ScratchDir scratch;
    const std::string hex_as_bin = scratch.write("image.bin", read_file(output("tamrisk.hex")));
    const std::string bin_named_elf = scratch.write("image.elf", read_file(output("tamrisk.bin")));
    const Outcome reference = run_image(output("tamrisk.bin"));
    for (const std::string& path : {hex_as_bin, bin_named_elf}) {
        const Outcome run = run_image(path);
        EXPECT_EQ(run.exit_code, 0) << path << ": " << run.err;
        EXPECT_EQ(run.out, reference.out) << path;
    }
}

TEST(ImageFormats, BinOrHexWithoutTheBootChecksumIsRefusedInOneLine) {
    const ScratchDir scratch;
    std::string bin = read_file(output("tamrisk.bin"));
    bin[28] ^= 1;  // word 7
    const std::string broken = scratch.write("broken.bin", bin);
    const Outcome run = run_image(broken);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, MatchesRegex("vboard: .*broken.bin: the first eight words of flash sum to "
                                      "0x[0-9a-f]{8}, not 0: the boot ROM would not start this image\n"));
}

TEST(ImageFormats, MalformedHexIsRefusedNamingTheLine) {
    const ScratchDir scratch;
    const std::string bad_sum = scratch.write("bad.hex", ":020000040000FA\n:0400000000000000FF\n:00000001FF\n");
    const std::string no_end = scratch.write("open.hex", ":0400000000000000FC\n");
    const Outcome a = run_image(bad_sum);
    EXPECT_EQ(a.exit_code, 2);
    EXPECT_THAT(a.err, MatchesRegex("vboard: .*bad.hex:2: record checksum is wrong\n"));
    const Outcome b = run_image(no_end);
    EXPECT_EQ(b.exit_code, 2);
    EXPECT_THAT(b.err, MatchesRegex("vboard: .*open.hex: no end-of-file record\n"));
}

}  // namespace image_formats_test
}  // namespace vboard_test
