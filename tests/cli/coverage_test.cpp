// vboard run --coverage and vboard test --coverage: the tracefile of the
// coverage test image against one written by hand from its code, the same as
// Cobertura XML, genhtml reading it, and the shipped firmware's suite, whose
// nine-press path runs and whose DacConver (nothing calls it) does not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "vboard_process.h"

namespace vboard_test {
namespace coverage_test {

using ::testing::HasSubstr;

const std::string kFirmware = FIRMWARE_ELF;
const std::string kSourceDir = SOURCE_DIR;
const std::string kCoverageImage = std::string(TEST_IMAGES_DIR) + "/coverage.elf";

// tests/images/coverage.S, one instruction a line: main calls count three
// times (the loop's BNE on line 19 taken twice, then not), its BEQ on line 21
// is always taken so that line 22 never runs, the SVC on 23 enters the
// handler (48, 49) once, whose r4 makes the CBNZ on 24 jump over 25; never
// (39, 40) is not called. Of each branch, the first count is taken.
std::string expected_tracefile() {
    return "TN:coverage\n"
           "SF:" + kSourceDir + "/tests/images/coverage.S\n"
           "FN:14,main\nFN:32,count\nFN:39,never\nFN:48,SVC_Handler\n"
           "FNDA:1,main\nFNDA:3,count\nFNDA:0,never\nFNDA:1,SVC_Handler\n"
           "FNF:4\nFNH:3\n"
           "BRDA:19,0,0,2\nBRDA:19,0,1,1\n"
           "BRDA:21,0,0,1\nBRDA:21,0,1,0\n"
           "BRDA:24,0,0,1\nBRDA:24,0,1,0\n"
           "BRF:6\nBRH:4\n"
           "DA:14,1\nDA:15,1\nDA:16,1\nDA:17,3\nDA:18,3\nDA:19,3\nDA:20,1\nDA:21,1\nDA:22,0\n"
           "DA:23,1\nDA:24,1\nDA:25,0\nDA:26,1\n"
           "DA:32,3\nDA:33,3\nDA:39,0\nDA:40,0\nDA:48,1\nDA:49,1\n"
           "LF:19\nLH:15\n"
           "end_of_record\n";
}

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The line numbers of `file` whose text holds `text`.
std::vector<unsigned> lines_with(const std::string& file, const std::string& text) {
    std::ifstream in(file);
    std::vector<unsigned> out;
    unsigned n = 0;
    for (std::string line; std::getline(in, line);)
        if (++n, line.find(text) != std::string::npos) out.push_back(n);
    return out;
}

// One test's DA records for one source file: line -> count.
using Counts = std::map<unsigned, std::uint64_t>;
std::map<std::string, Counts> line_counts(const std::string& tracefile, const std::string& source) {
    std::map<std::string, Counts> out;
    std::istringstream in(tracefile);
    std::string test;
    bool in_source = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("TN:")) test = line.substr(3);
        else if (line.starts_with("SF:")) in_source = line.substr(3) == source;
        else if (in_source && line.starts_with("DA:")) {
            const std::size_t comma = line.find(',');
            out[test][std::stoul(line.substr(3, comma - 3))] = std::stoull(line.substr(comma + 1));
        }
    }
    return out;
}

TEST(Coverage, OfTheTestImageIsTheTracefileWrittenFromItsCode) {
    const ScratchDir scratch;
    const std::string info = scratch.path("coverage.info");
    const Outcome run = run_vboard({"run", kCoverageImage, "--for", "1ms", "--coverage", info});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(read_file(info), expected_tracefile());

    if (!have("genhtml")) GTEST_SKIP() << "genhtml (Debian's lcov) is not installed";
    const std::string html = scratch.path("html");
    const std::string command = "genhtml --branch-coverage --quiet --output-directory " + html + " " + info + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(std::filesystem::exists(html + "/index.html"));
}

TEST(Coverage, AsCoberturaXmlBesideAProfile) {
    const ScratchDir scratch;
    const std::string xml_path = scratch.path("coverage.xml"), profile = scratch.path("profile.txt");
    const Outcome run =
        run_vboard({"run", kCoverageImage, "--for", "1ms", "--coverage", xml_path, "--profile", profile});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(read_file(profile), HasSubstr("\nSVC_Handler "));  // both watched the blocks

    const std::string check = "xmllint --noout " + xml_path + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
    const std::string xml = read_file(xml_path);
    EXPECT_THAT(xml, HasSubstr("<coverage line-rate=\"0.7895\" branch-rate=\"0.6667\" lines-covered=\"15\" "
                               "lines-valid=\"19\" branches-covered=\"4\" branches-valid=\"6\""));
    EXPECT_THAT(xml, HasSubstr("<source>" + kSourceDir + "/tests/images</source>"));
    EXPECT_THAT(xml, HasSubstr("<class name=\"coverage.S\" filename=\"coverage.S\""));
    EXPECT_THAT(xml, HasSubstr("<line number=\"19\" hits=\"3\" branch=\"true\" condition-coverage=\"100% (2/2)\"/>"));
    EXPECT_THAT(xml, HasSubstr("<line number=\"21\" hits=\"1\" branch=\"true\" condition-coverage=\"50% (1/2)\"/>"));
    EXPECT_THAT(xml, HasSubstr("<line number=\"22\" hits=\"0\" branch=\"false\"/>"));
    EXPECT_THAT(xml, HasSubstr("<method name=\"never\" signature=\"\" line-rate=\"0\""));
}

TEST(Coverage, NeedsAnImageWithALineTableAndNeverWritesOverOne) {
    const ScratchDir scratch;
    const std::string bin = std::filesystem::path(kFirmware).replace_extension(".bin").string();
    const Outcome run = run_vboard({"run", bin, "--for", "1ms", "--coverage", scratch.path("c.info")});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--coverage: " + bin + ": not an ELF file"));
    EXPECT_FALSE(std::filesystem::exists(scratch.path("c.info")));

    const std::string image = scratch.path("image.elf");
    std::filesystem::copy_file(kCoverageImage, image);
    const std::string scenario = scratch.write("s.yaml", "name: s\nimage: image.elf\nsteps:\n  - delay: 1ms\n");
    const Outcome suite = run_vboard({"test", scenario, "--coverage", image});
    EXPECT_EQ(suite.exit_code, 2);
    EXPECT_THAT(suite.err, HasSubstr("--coverage: " + image + " is the image this run reads"));
    EXPECT_EQ(read_file(image), read_file(kCoverageImage));
}

TEST(Coverage, OfTheShippedSuiteHasATestEachRunsTheNinePressPathAndNotDacConver) {
    std::vector<std::string> scenarios;
    for (const auto& e : std::filesystem::directory_iterator(SCENARIO_DIR))
        if (e.path().extension() == ".yaml") scenarios.push_back(e.path().string());
    std::sort(scenarios.begin(), scenarios.end());
    const ScratchDir scratch;
    const auto suite = [&](const std::string& jobs, const std::string& path) {
        std::vector<std::string> args = {"test", "--image", kFirmware, "-j", jobs, "--coverage", path};
        args.insert(args.end(), scenarios.begin(), scenarios.end());
        return run_vboard(args);
    };
    const std::string one = scratch.path("one.info"), many = scratch.path("many.info");
    const Outcome serial = suite("1", one), parallel = suite("8", many);
    ASSERT_EQ(serial.exit_code, 0) << serial.err;
    ASSERT_EQ(parallel.exit_code, 0) << parallel.err;
    const std::string tracefile = read_file(one);
    EXPECT_EQ(read_file(many), tracefile);

    const std::string main_cpp = kSourceDir + "/App/main.cpp";
    const std::map<std::string, Counts> counts = line_counts(tracefile, main_cpp);
    ASSERT_EQ(counts.size(), scenarios.size());
    for (const std::string& s : scenarios) EXPECT_TRUE(counts.contains(std::filesystem::path(s).stem().string())) << s;

    // The ninth press: "Led all Off!", the LEDs out, the count back to 0.
    const Counts& nine = counts.at("nine_presses");
    const std::vector<unsigned> ninth = {lines_with(main_cpp, "UART0_SendString(LedOffMeg)").at(0),
                                         lines_with(main_cpp, "StepCnt = 0;").back(),  // not the definition
                                         lines_with(main_cpp, "SysTickCnt = SysTickCnt + 1").at(0)};
    for (const unsigned line : ninth) EXPECT_GT(nine.at(line), 0u) << "main.cpp:" << line;
    EXPECT_EQ(counts.at("banner").at(ninth[0]), 0u);  // no press there

    // DacConver, from its name to the end of its body: every line with code is 0.
    const unsigned first = lines_with(main_cpp, "void DacConver").at(0);
    const unsigned last = lines_with(main_cpp, "UARTSend(0, DacVal").at(0) + 1;
    for (const auto& [test, lines] : counts) {
        unsigned seen = 0;
        for (auto it = lines.lower_bound(first); it != lines.end() && it->first <= last; ++it, ++seen)
            EXPECT_EQ(it->second, 0u) << test << ": main.cpp:" << it->first;
        EXPECT_GE(seen, 3u) << test;
    }
    EXPECT_THAT(tracefile, HasSubstr("\nFNDA:0,DacConver\n"));
}

}  // namespace coverage_test
}  // namespace vboard_test
