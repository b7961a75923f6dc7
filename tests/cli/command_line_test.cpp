// The command line's usage and every kind of bad input: each is one line on
// standard error and exit code 2, before anything runs.
#include <elf.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "vboard_process.h"

namespace vboard_test {
namespace command_line_test {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// One PT_LOAD entry for elf32(). Only file_size bytes are stored in the file, while memory_size is
// merely claimed, so {0, 64, 512 * 1024 + 4} asks for more than 512 KiB with 64 bytes of data.
struct LoadSegment {
    std::uint32_t address;
    std::uint32_t file_size;
    std::uint32_t memory_size;
};

// A small ELF32 executable with zero-filled loadable segments.
std::string elf32(std::uint16_t machine, const std::vector<LoadSegment>& segments) {
    // Value-initialised, so the fields not set below, such as the entry point and the section
    // header offset and count, are zero: the image has no sections.
    Elf32_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS32;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = machine;
    header.e_version = EV_CURRENT;
    // The program headers follow the 52-byte ELF header directly, which is the order the appends
    // below produce.
    header.e_phoff = sizeof(Elf32_Ehdr);
    header.e_ehsize = sizeof(Elf32_Ehdr);
    header.e_phentsize = sizeof(Elf32_Phdr);
    header.e_phnum = static_cast<Elf32_Half>(segments.size());
    header.e_shentsize = sizeof(Elf32_Shdr);

    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    // Segment data starts behind the whole header table: 52 + 32 = 84 for one segment, 52 + 2 x 32
    // = 116 for two.
    std::uint32_t data_offset = sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr);
    std::uint32_t data_size = 0;
    // data_size is the sum of the file sizes so far, so each segment's data begins where the
    // previous one's ends: two segments of 64 bytes get offsets 116 and 180.
    for (const LoadSegment& s : segments) {
        Elf32_Phdr ph{};
        ph.p_type = PT_LOAD;
        ph.p_offset = data_offset + data_size;
        // Physical and virtual address are the same, so a case means the same address whichever of
        // the two a loader goes by.
        ph.p_vaddr = ph.p_paddr = s.address;
        ph.p_filesz = s.file_size;
        ph.p_memsz = s.memory_size;
        ph.p_flags = PF_R | PF_X;
        ph.p_align = 4;
        file.append(reinterpret_cast<const char*>(&ph), sizeof ph);
        data_size += s.file_size;
    }
    // The data goes in one block after the last header, because the offsets above assume the
    // complete table comes first. One segment of 64 bytes gives a file of 52 + 32 + 64 = 148
    // bytes.
    return file + std::string(data_size, '\0');
}

const std::string kFirmware = FIRMWARE_ELF;

// One bad command line and the message it must give. The arguments come from a function because
// many of them name files in a scratch directory that exists only while the test body runs. The
// name becomes part of the test's name, so it must be alphanumeric and unique within its suite.
struct BadRun {
    const char* name;
    std::function<std::vector<std::string>(const ScratchDir&)> args;
    const char* fragment;  // of the message
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in BadRun's namespace; a
// failure then shows the case's name instead of a dump of the struct.
void PrintTo(const BadRun& run, std::ostream* os) { *os << run.name; }

// Holds no state; it ties the three instantiations below (Images, Usage, Files) to the one test
// body.
class BadInput : public ::testing::TestWithParam<BadRun> {};

// The scratch directory is a local of the test, so the files args() creates in it are still there
// while the program runs, and no case sees another's.
TEST_P(BadInput, IsOneLineAndExitCode2) {
    const ScratchDir scratch;
    const Outcome run = run_vboard(GetParam().args(scratch));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, StartsWith("vboard: "));
    EXPECT_THAT(run.err, HasSubstr(GetParam().fragment));
    // One newline in all and, by the next check, at the very end: together they mean exactly one
    // line. The count alone would accept text left unfinished after the newline.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with('\n')) << run.err;
    EXPECT_EQ(run.out, "");
}

// Arguments to run an image with these contents. The 1 ms limit ends the run should a bad image be
// accepted, so the case fails on its exit code instead of running on.
std::vector<std::string> image(const ScratchDir& scratch, const std::string& contents) {
    return {"run", scratch.write("image.elf", contents), "--for", "1ms"};
}

// The events file's path must stay the last argument: several cases below take it from args.back()
// to reuse or resize that file.
std::vector<std::string> with_events(const ScratchDir& scratch, const std::string& contents) {
    return {"run", kFirmware, "--for", "1ms", "--events", scratch.write("events.txt", contents)};
}

// The truncation cases cut the 148-byte file of one 64-byte segment in each of its parts: 30 falls
// inside the ELF header (0 to 51), 60 inside the program header (52 to 83) and 100 inside the data
// (84 to 147). The size cases go one 4-byte word over the limit, and only in memory size, so the
// file itself is complete.
INSTANTIATE_TEST_SUITE_P(
    Images, BadInput,
    ::testing::Values(
        BadRun{"Missing", [](const ScratchDir& s) { return std::vector<std::string>{"run", s.path("none.elf")}; },
               "none.elf: cannot open: No such file or directory"},
        BadRun{"NotElf", [](const ScratchDir& s) { return image(s, "#!/bin/sh\necho hello\n"); },
               "not an ELF file"},
        BadRun{"Elf64", [](const ScratchDir&) { return std::vector<std::string>{"run", VBOARD_EXE}; },
               "not a 32-bit ELF file"},
        BadRun{"NotArm", [](const ScratchDir& s) { return image(s, elf32(EM_386, {{0, 64, 64}})); },
               "not an ARM image"},
        BadRun{"TruncatedElfHeader",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0, 64, 64}}).substr(0, 30)); },
               "image.elf: truncated ELF header"},
        BadRun{"TruncatedProgramHeaders",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0, 64, 64}}).substr(0, 60)); },
               "image.elf: truncated program headers"},
        BadRun{"TruncatedSegment",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0, 64, 64}}).substr(0, 100)); },
               "runs past the end of the file"},
        BadRun{"OutsideFlashAndRam",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0x3000'0000, 16, 16}})); },
               "lies outside flash and RAM"},
        BadRun{"TooMuchFlash",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0, 64, 512 * 1024 + 4}})); },
               "does not fit the 512 KiB of flash"},
        BadRun{"TooMuchRam",
               [](const ScratchDir& s) {
                   // The flash segment is valid, so the RAM segment alone is at fault. It has no
                   // bytes in the file, like a .bss, and is still measured by its memory size.
                   return image(s, elf32(EM_ARM, {{0, 64, 64}, {0x1000'0000, 0, 32 * 1024 + 4}}));
               },
               "does not fit the 32 KiB of RAM"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Usage, BadInput,
    ::testing::Values(
        BadRun{"NoCommand", [](const ScratchDir&) { return std::vector<std::string>{}; }, "subcommand"},
        BadRun{"NoImage", [](const ScratchDir&) { return std::vector<std::string>{"run"}; }, "IMAGE"},
        BadRun{"UnknownOption",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--bogus"}; }, "--bogus"},
        BadRun{"BadTime",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--for", "soon"}; },
               "--for: \"soon\" is not a time"},
        BadRun{"NegativeTime",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--for", "-2s"}; },
               "--for: \"-2s\" is not a time"},
        BadRun{"VoltsNotANumber",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--adc", "high"}; },
               "--adc: \"high\" is not a voltage"},
        BadRun{"VoltsNegative",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--adc", "-0.5"}; },
               "--adc: \"-0.5\" is negative"},
        BadRun{"VoltsAboveTheInputsRange",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--adc", "3.31"}; },
               "--adc: \"3.31\" is too high: the analog input takes 0 to 3.3 V"},
        BadRun{"VoltsNaN",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--adc", "nan"}; },
               "--adc: \"nan\" is not a voltage"},
        BadRun{"GdbPortTooLarge",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--gdb", "65536"}; },
               "--gdb: \"65536\" is not a TCP port (0 to 65535)"},
        BadRun{"GdbPortNotANumber",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--gdb", "12ab"}; },
               "--gdb: \"12ab\" is not a TCP port"},
        BadRun{"GdbPortNegative",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--gdb", "-1"}; },
               "--gdb: \"-1\" is not a TCP port"},
        BadRun{"HaltAtWithoutGdb",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--halt-at", "1s"}; },
               "--halt-at requires --gdb"},
        BadRun{"HaltAtNotATime",
               [](const ScratchDir&) {
                   // --gdb is given with a port in range, so the case gets past "--halt-at
                   // requires --gdb" and the time is the only thing wrong.
                   return std::vector<std::string>{"run", kFirmware, "--gdb", "0", "--halt-at", "soon"};
               },
               "--halt-at: \"soon\" is not a time"},
        BadRun{"RecordOverTheEventsFile",
               [](const ScratchDir& s) {
                   // args.back() is the events path here. The braced list holds its own copy of
                   // it, made before insert() can move the vector's elements.
                   std::vector<std::string> args = with_events(s, "1s tap\n");
                   args.insert(args.end(), {"--record", args.back()});
                   return args;
               },
               "events.txt is the events file this run reads"},
        BadRun{"WebPortNotANumber",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--web", "http"}; },
               "--web: \"http\" is not a TCP port (0 to 65535)"},
        BadRun{"FastAndRealtime",
               [](const ScratchDir&) {
                   return std::vector<std::string>{"run", kFirmware, "--fast", "--realtime"};
               },
               "excludes"},
        BadRun{"SerialOutUnwritable",
               [](const ScratchDir& s) {
                   // The directory does not exist, so creating the file fails for any user, root
                   // included, which a file without write permission would not ensure.
                   return std::vector<std::string>{"run", kFirmware, "--serial-out", s.path("no/dir/out.bin")};
               },
               "out.bin: cannot write: No such file or directory"},
        BadRun{"TraceUnwritable",
               [](const ScratchDir& s) {
                   return std::vector<std::string>{"run", kFirmware, "--trace", s.path("no/dir/trace.jsonl")};
               },
               "trace.jsonl: cannot write: No such file or directory"},
        BadRun{"EventsUnreadable",
               [](const ScratchDir& s) {
                   return std::vector<std::string>{"run", kFirmware, "--events", s.path("none.txt")};
               },
               "none.txt: cannot open: No such file or directory"},
        BadRun{"EventsBadLine", [](const ScratchDir& s) { return with_events(s, "# ok\n10ms key dwn\n"); },
               "events.txt:2: the key goes \"down\" or \"up\""},
        BadRun{"EventsOutOfOrder",
               [](const ScratchDir& s) { return with_events(s, "20ms key down\n10ms key up\n"); },
               "events.txt:2: events must be in time order"}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
// program that opened it before looking at its type would hang the test. Failure throws because
// GoogleTest's ASSERT macros work only in functions returning void.
std::string fifo(const ScratchDir& scratch, const std::string& name) {
    const std::string path = scratch.path(name);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
    return path;
}

// A copy of the firmware in the scratch directory, for the outputs that name
// it: a check that failed would destroy only the copy.
std::string firmware_copy(const ScratchDir& scratch) {
    // copy_file throws if the target exists, so call this once for each scratch directory.
    const std::string path = scratch.path("fw.elf");
    std::filesystem::copy_file(kFirmware, path);
    return path;
}

// ELF headers that promise far more than the file holds.
std::string elf32_claiming(std::uint16_t program_headers) {
    // Only the count in the header changes; the file still has one program header. A claim of
    // 60000 means a table of 60000 x 32 = 1,920,000 bytes in a file of 148. The header is copied
    // out and back because a string's buffer is not an Elf32_Ehdr object to be accessed in place.
    std::string file = elf32(EM_ARM, {{0, 64, 64}});
    Elf32_Ehdr header;
    std::memcpy(&header, file.data(), sizeof header);
    header.e_phnum = program_headers;
    std::memcpy(file.data(), &header, sizeof header);
    return file;
}

// Special files, limits, and outputs that would overwrite an input or each
// other: each refused before anything is opened for writing.
INSTANTIATE_TEST_SUITE_P(
    Files, BadInput,
    ::testing::Values(
        BadRun{"ImageFifo", [](const ScratchDir& s) { return std::vector<std::string>{"run", fifo(s, "image.elf")}; },
               "image.elf: is a FIFO, not a file"},
        BadRun{"ImageDevice", [](const ScratchDir&) { return std::vector<std::string>{"run", "/dev/zero"}; },
               "/dev/zero: is a character device, not a file"},
        BadRun{"ImageDirectory", [](const ScratchDir& s) { return std::vector<std::string>{"run", s.path("")}; },
               "is a directory, not a file"},
        BadRun{"EventsFifo",
               [](const ScratchDir& s) {
                   return std::vector<std::string>{"run", kFirmware, "--events", fifo(s, "events.txt")};
               },
               "events.txt: is a FIFO, not a file"},
        BadRun{"EventsDevice",
               [](const ScratchDir&) { return std::vector<std::string>{"run", kFirmware, "--events", "/dev/zero"}; },
               "/dev/zero: is a character device, not a file"},
        BadRun{"EventsLineTooLong",
               [](const ScratchDir& s) { return with_events(s, "10ms key down\n1s adc 1" + std::string(2000, '0') + "\n"); },
               "events.txt:2: longer than 1024 characters"},
        BadRun{"EventsFileTooLarge",
               [](const ScratchDir& s) {
                   const std::vector<std::string> args = with_events(s, "10ms key down\n");
                   // 17 x 1024 x 1024 = 17825792, the number in the expected message. The valid
                   // first line stays, so size is the only reason to refuse the file.
                   std::filesystem::resize_file(args.back(), 17 * 1024 * 1024);  // sparse: no disk taken
                   return args;
               },
               "events.txt: 17825792 bytes, more than the 16 MiB an events file may have"},
        BadRun{"OverlappingSegments",
               [](const ScratchDir& s) { return image(s, elf32(EM_ARM, {{0, 64, 64}, {32, 64, 64}})); },
               "image.elf: segments at 0x00000000 and 0x00000020 overlap"},
        // 20000 headers of 512 KiB each once took 10 GB: the total is refused first.
        BadRun{"SegmentsLargerThanFlashAndRam",
               [](const ScratchDir& s) {
                   // Each header stores 4 bytes but claims 512 KiB, so a file of about 720 kB asks
                   // for nearly 10 GiB. The segments also share address 0; the expected message
                   // requires the total to be checked before overlaps.
                   return image(s, elf32(EM_ARM, std::vector<LoadSegment>(20000, {0, 4, 512 * 1024})));
               },
               "image.elf: the segments need more than the 576 KiB of flash and RAM"},
        BadRun{"ProgramHeadersBeyondTheFile",
               [](const ScratchDir& s) { return image(s, elf32_claiming(60000)); },
               "image.elf: truncated program headers"},
        BadRun{"SerialOutIsTheImage",
               [](const ScratchDir& s) {
                   // The same path serves as image and output, so the copy has to be made once and
                   // kept in a variable.
                   const std::string fw = firmware_copy(s);
                   return std::vector<std::string>{"run", fw, "--for", "1ms", "--serial-out", fw};
               },
               "--serial-out: " },
        BadRun{"TraceIsTheEventsFile",
               [](const ScratchDir& s) {
                   std::vector<std::string> args = with_events(s, "10ms key down\n");
                   args.insert(args.end(), {"--trace", args.back()});
                   return args;
               },
               "is the events file this run reads"},
        BadRun{"SerialOutAndTraceTheSameFile",
               [](const ScratchDir& s) {
                   // The two spellings differ and nothing here creates the file, so neither
                   // comparing the strings nor comparing existing files would show that they are
                   // the same; the paths have to be normalised.
                   return std::vector<std::string>{"run", kFirmware, "--for", "1ms", "--serial-out", s.path("out"),
                                                   "--trace", s.path("./out")};
               },
               "--serial-out and --trace name the same file"}),
    [](const auto& info) { return std::string(info.param.name); });

// The BadInput cases look only at what the program prints; this one also looks at the file the
// output option named.
TEST(BadFiles, AnOutputNamingTheImageLeavesItWhole) {
    const ScratchDir scratch;
    const std::string fw = firmware_copy(scratch);
    const Outcome run = run_vboard({"run", fw, "--for", "1ms", "--trace", fw});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.err, HasSubstr("--trace: " + fw + " is the image this run reads"));
    // Compared with the original from which the copy was made: a program that truncated the file
    // first and refused afterwards would pass the checks above and fail here.
    EXPECT_EQ(read_file(fw), read_file(kFirmware));
}

// Help that was asked for goes to standard output with code 0, unlike the usage errors above,
// which leave standard output empty and exit with 2.
TEST(Help, IsPrintedWithExitCode0) {
    const Outcome top = run_vboard({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_THAT(top.out, HasSubstr("run"));

    const Outcome run = run_vboard({"run", "--help"});
    EXPECT_EQ(run.exit_code, 0);
    // A new option is not noticed by itself: it is checked only once it is added to this list.
    for (const char* option : {"IMAGE", "--for", "--fast", "--realtime", "--adc", "--events", "--serial-out",
                               "--trace", "--strict", "--raw", "--gdb", "--web", "--profile", "--stats"})
        EXPECT_THAT(run.out, HasSubstr(option));
}

TEST(Version, NamesTheBoardAndTheEngineWithExitCode0) {
    const Outcome version = run_vboard({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    // MatchesRegex must match the whole output, so an extra line fails. Unicorn's major version is
    // fixed at 2, so moving to another major version means changing this pattern.
    EXPECT_THAT(version.out, ::testing::MatchesRegex("vboard [0-9]+\\.[0-9]+\\.[0-9]+ \\(Unicorn 2\\.[0-9]+\\.[0-9]+\\)\n"));
}

}  // namespace command_line_test
}  // namespace vboard_test
