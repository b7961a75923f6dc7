// The firmware image as the chip boots it: the vector table, the static data
// the start-up code sets up, the boot checksum, and the build's outputs.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "firmware_board.h"

namespace vboard::testing {
namespace image_layout_test {

using ::testing::Each;
using ::testing::ElementsAreArray;

// Checks the built image from two sides: its files as parsed here, and the memory of a board that
// runs it. ReadElf gives section addresses and load segments, ReadHex turns the hex file back into
// bytes by address, and the raw binary is read as it is. The fixture parses the ELF afresh for
// each test, and its helpers read the board's memory through the CPU. Tests of start-up's work
// must first run the board to main; those on vectors and files need no run.
constexpr std::uint32_t kRamBase = 0x1000'0000;
constexpr std::uint32_t kRamSize = 32 * 1024;
constexpr std::uint32_t kFlashSize = 512 * 1024;
// 16 system slots and 33 interrupts, so the table takes 196 bytes.
constexpr unsigned kVectorWords = 49;

std::filesystem::path OutputDir() { return std::filesystem::path(firmware_image()).parent_path(); }

// A file that cannot be opened gives an empty vector, not an error, so callers have to notice the
// missing bytes themselves.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What these tests need of an ELF32 little-endian file: its type, machine,
// sections and program headers.
struct Elf {
    struct Section {
        std::string name;
        std::uint32_t address, size;
    };
    std::uint16_t type = 0, machine = 0;
    std::vector<Section> sections;
    // p_vaddr is where a segment's bytes live at run time, p_paddr where they are stored; for
    // .data the two differ.
    std::vector<Elf32_Phdr> segments;

    // The first section of that name, or null. The pointer goes into this Elf's own vector, so it
    // lasts only as long as the Elf does.
    const Section* section(const std::string& name) const {
        for (const Section& s : sections)
            if (s.name == name) return &s;
        return nullptr;
    }
};

// Nothing for a missing or short file, another ELF class or byte order, or a header table that
// runs past the end of the file. Fields are copied as they stand, which suits a little-endian
// host.
std::optional<Elf> ReadElf(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> file = ReadFile(path);
    Elf32_Ehdr eh;
    if (file.size() < sizeof eh) return std::nullopt;
    std::memcpy(&eh, file.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    const auto fits = [&](std::size_t offset, std::size_t size) {
        return offset + size <= file.size();
    };
    Elf elf;
    elf.type = eh.e_type;
    elf.machine = eh.e_machine;

    std::vector<Elf32_Shdr> headers(eh.e_shnum);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        // The stride is the entry size the file states, while only the part this struct knows is
        // copied.
        const std::size_t at = eh.e_shoff + std::size_t{i} * eh.e_shentsize;
        if (!fits(at, sizeof(Elf32_Shdr))) return std::nullopt;
        std::memcpy(&headers[i], file.data() + at, sizeof(Elf32_Shdr));
    }
    // Also turns away a file without sections: headers is then empty and no index is below 0.
    if (eh.e_shstrndx >= headers.size()) return std::nullopt;
    const Elf32_Shdr& names = headers[eh.e_shstrndx];
    for (const Elf32_Shdr& sh : headers) {
        if (sh.sh_name >= names.sh_size || !fits(names.sh_offset, names.sh_size))
            return std::nullopt;
        const char* name =
            reinterpret_cast<const char*>(file.data() + names.sh_offset + sh.sh_name);
        // The name ends at its NUL or at the end of the string table: with a table of 100 bytes, a
        // name at 90 is read for at most 10.
        elf.sections.push_back(
            {std::string(name, strnlen(name, names.sh_size - sh.sh_name)), sh.sh_addr, sh.sh_size});
    }
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const std::size_t at = eh.e_phoff + std::size_t{i} * eh.e_phentsize;
        if (!fits(at, sizeof(Elf32_Phdr))) return std::nullopt;
        Elf32_Phdr ph;
        std::memcpy(&ph, file.data() + at, sizeof ph);
        elf.segments.push_back(ph);
    }
    return elf;
}

// Intel HEX records to bytes by address; nothing when a record is malformed
// or its checksum is wrong.
std::optional<std::map<std::uint32_t, std::uint8_t>> ReadHex(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::map<std::uint32_t, std::uint8_t> memory;
    // Upper part of the address, kept for all data records until the next 02 or 04 record changes
    // it.
    std::uint32_t base = 0;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The shortest record is a colon and five bytes, 11 characters; a colon plus whole digit
        // pairs always has an odd length.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return std::nullopt;
        std::vector<std::uint8_t> rec;
        for (std::size_t i = 1; i < line.size(); i += 2)
            rec.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        std::uint8_t sum = 0;
        for (std::uint8_t b : rec) sum = static_cast<std::uint8_t>(sum + b);
        // The last byte makes the sum 0 modulo 256, and five bytes surround the data: count, two
        // of address, type and checksum. The end record :00000001FF has 01 + FF = 0x100, which is
        // 0 in eight bits, and 5 bytes for a count of 0.
        if (sum != 0 || rec.size() != rec[0] + 5u) return std::nullopt;
        const std::uint32_t offset = rec[1] << 8 | rec[2];
        const std::uint8_t* data = rec.data() + 4;
        switch (rec[3]) {
            case 0x00:
                // A later record for the same address overwrites the earlier byte.
                for (unsigned i = 0; i < rec[0]; ++i) memory[base + offset + i] = data[i];
                break;
            case 0x01:
                return memory;
            case 0x02:
                // A segment base counts in 16-byte units: 0x1000 gives 0x10000. Type 04 below
                // gives the upper 16 bits instead, so there 0x0001 gives 0x10000.
                base = (std::uint32_t{data[0]} << 8 | data[1]) << 4;
                break;
            case 0x04:
                base = (std::uint32_t{data[0]} << 8 | data[1]) << 16;
                break;
            default:
                break;  // start addresses
        }
    }
    return std::nullopt;  // no end-of-file record
}

class FirmwareImage : public FirmwareBoard {
protected:
    // A fatal failure here makes GoogleTest skip the test body, which is why the tests use elf
    // without checking it.
    void SetUp() override {
        FirmwareBoard::SetUp();
        elf = ReadElf(firmware_image());
        ASSERT_TRUE(elf) << firmware_image() << " is not an ELF32 file";
    }

    // A failed read fails the test but does not stop it; the caller still gets size bytes.
    std::vector<std::uint8_t> memory(std::uint32_t address, std::size_t size) const {
        std::vector<std::uint8_t> out(size);
        EXPECT_TRUE(board.cpu().read_memory(address, out.data(), size)) << std::hex << address;
        return out;
    }

    std::vector<std::uint32_t> vectors() const {
        std::vector<std::uint32_t> words(kVectorWords);
        EXPECT_TRUE(board.cpu().read_memory(0, words.data(), 4 * words.size()));
        return words;
    }

    std::optional<Elf> elf;
};

TEST_F(FirmwareImage, StackTopIsTheRamEndOfTheStackAboveTheStaticData) {
    const auto* stack = elf->section(".stack");
    const auto* bss = elf->section(".bss");
    ASSERT_TRUE(stack && bss);
    const std::uint32_t top = vectors()[0];
    EXPECT_EQ(top, stack->address + stack->size);
    EXPECT_EQ(top % 8, 0u);
    EXPECT_EQ(stack->size, 512u);
    EXPECT_GE(stack->address, bss->address + bss->size);
    // Equality is allowed because a push lowers the stack pointer before it stores, so the word at
    // top itself is not written.
    EXPECT_LE(top, kRamBase + kRamSize);
}

TEST_F(FirmwareImage, VectorsPointAtTheirHandlersInThumbState) {
    const std::vector<std::uint32_t> words = vectors();
    const std::pair<unsigned, const char*> named[] = {
        {1, "Reset_Handler"},     {2, "NMI_Handler"},       {3, "HardFault_Handler"},
        {4, "MemManage_Handler"}, {5, "BusFault_Handler"},  {6, "UsageFault_Handler"},
        {11, "SVC_Handler"},      {12, "DebugMon_Handler"}, {14, "PendSV_Handler"},
        {15, "SysTick_Handler"}};
    // Bit 0 of a vector selects Thumb state, the only one a Cortex-M has: a handler at 0x200 must
    // stand in the table as 0x201.
    for (const auto& [slot, name] : named)
        EXPECT_EQ(words[slot], board.symbol(name).address | 1) << "slot " << slot << ", " << name;
    // Slot 7 carries the boot checksum; checked below.
    for (unsigned slot : {8, 9, 10, 13}) EXPECT_EQ(words[slot], 0u) << "reserved slot " << slot;

    // The 33 interrupts share one handler, apart from the faults' own.
    const std::vector<std::uint32_t> interrupts(words.begin() + 16, words.end());
    EXPECT_THAT(interrupts, Each(words[16]));
    std::set<std::uint32_t> handlers{words[16]};
    for (unsigned slot : {2, 3, 4, 5, 6, 11, 12, 14}) handlers.insert(words[slot]);
    // Eight slots plus the shared interrupt handler; any two that coincide would shrink the set
    // below nine.
    EXPECT_EQ(handlers.size(), 9u) << "a handler serves more than one fault";
    EXPECT_NE(words[16] & 1, 0u);
    EXPECT_NE(board.image().symbols().function_at(words[16] & ~1u), nullptr);
}

TEST_F(FirmwareImage, DefaultHandlersNeverReturn) {
    // Start-up has to be over first, so that the handlers are called on a board with its stack and
    // data in place.
    ASSERT_EQ(board.run_to("main", 100'000), Stop::Breakpoint);
    const std::vector<std::uint32_t> words = vectors();
    // Slot 16 stands for all the interrupts, which share its handler.
    for (unsigned slot : {2, 3, 4, 5, 6, 11, 12, 14, 16}) {
        const Symbol* handler = board.image().symbols().function_at(words[slot] & ~1u);
        ASSERT_NE(handler, nullptr) << "slot " << slot;
        const CallResult r = board.call(handler->name, {}, 10'000);
        // Here a call that does not succeed within its budget is the expected result.
        EXPECT_FALSE(r.ok) << handler->name << " returned";
    }
}

TEST_F(FirmwareImage, StartUpCopiesDataFromFlashAndClearsBss) {
    const auto* data = elf->section(".data");
    const auto* bss = elf->section(".bss");
    ASSERT_TRUE(data && bss);
    std::optional<std::uint32_t> load_address;
    // The sizes must match as well, so the segment holds .data alone and p_paddr is the address of
    // its first byte in flash.
    for (const Elf32_Phdr& ph : elf->segments)
        if (ph.p_type == PT_LOAD && ph.p_vaddr == data->address && ph.p_filesz == data->size)
            load_address = ph.p_paddr;
    ASSERT_TRUE(load_address) << "no segment loads .data";
    EXPECT_EQ(data->address, kRamBase);
    EXPECT_LT(*load_address + data->size, kFlashSize);

    // Whatever the RAM held at reset, start-up leaves the copy and the zeros.
    ASSERT_TRUE(board.cpu().write_memory(
        data->address, std::vector<std::uint8_t>(data->size, 0xA5).data(), data->size));
    // The fill has to come before the run to main. Without it, RAM that was zero already would
    // pass for cleared .bss.
    ASSERT_TRUE(board.cpu().write_memory(
        bss->address, std::vector<std::uint8_t>(bss->size, 0xA5).data(), bss->size));
    ASSERT_EQ(board.run_to("main", 100'000), Stop::Breakpoint);
    EXPECT_EQ(memory(data->address, data->size), memory(*load_address, data->size));
    EXPECT_THAT(memory(bss->address, bss->size), Each(0));
    EXPECT_EQ(board.read_u32("key_pre"), 1u);
    const auto led_on = board.read_bytes("LedOnMeg");
    // The explicit length of 12 keeps the closing NUL, which the array in memory has too: nine
    // characters, CR, LF and NUL.
    EXPECT_EQ(std::string(led_on.begin(), led_on.end()), std::string("Led 1 On!\r\n\0", 12));
}

TEST_F(FirmwareImage, ElfAndBinaryCarryTheSameBootChecksum) {
    // The boot ROM starts an image whose first eight words sum to 0.
    const std::vector<std::uint8_t> bin = ReadFile(OutputDir() / "tamrisk.bin");
    ASSERT_GE(bin.size(), 4 * kVectorWords);
    std::uint32_t words[8];
    std::memcpy(words, bin.data(), sizeof words);
    // The sum wraps at 32 bits. If words 0 to 6 add up to 0x10001234, word 7 must be 0xEFFFEDCC.
    std::uint32_t sum = 0;
    for (std::uint32_t w : words) sum += w;
    EXPECT_EQ(sum, 0u);
    // The ELF holds the same word 7, so that a flash tool's verify of the
    // ELF reads back what it wrote.
    const std::vector<std::uint8_t> file = ReadFile(firmware_image());
    std::optional<std::uint32_t> elf_word7;
    for (const Elf32_Phdr& ph : elf->segments) {
        // Word 7 lies at bytes 28 to 31, so the segment at flash address 0 must hold at least 32
        // bytes.
        if (ph.p_type != PT_LOAD || ph.p_paddr != 0 || ph.p_filesz < 32) continue;
        elf_word7.emplace();
        std::memcpy(&*elf_word7, file.data() + ph.p_offset + 28, 4);
    }
    // With no such segment the optional stays empty, which equals no word, so the check fails.
    EXPECT_EQ(elf_word7, words[7]) << "the ELF's word 7";
    EXPECT_TRUE(memory(0, bin.size()) == bin);
}

TEST_F(FirmwareImage, HexFileHoldsTheBinaryBytes) {
    const std::vector<std::uint8_t> bin = ReadFile(OutputDir() / "tamrisk.bin");
    const auto hex = ReadHex(OutputDir() / "tamrisk.hex");
    ASSERT_TRUE(hex) << "tamrisk.hex is not well-formed Intel HEX";
    std::vector<std::uint8_t> from_hex;
    for (const auto& [address, byte] : *hex) {
        // The map runs in address order, so each address must equal the number of bytes before it.
        // This also makes the first address 0.
        ASSERT_EQ(address, from_hex.size()) << "a gap in the hex records";
        from_hex.push_back(byte);
    }
    EXPECT_THAT(from_hex, ElementsAreArray(bin));
}

TEST_F(FirmwareImage, BuildLeavesItsOutputsBesideTheImage) {
    for (const char* name : {"tamrisk.elf", "tamrisk.bin", "tamrisk.hex", "tamrisk.map"}) {
        const auto path = OutputDir() / name;
        // The type is tested first because file_size throws for a path that does not exist.
        EXPECT_TRUE(std::filesystem::is_regular_file(path) && std::filesystem::file_size(path) > 0)
            << path;
    }
    EXPECT_EQ(elf->type, ET_EXEC);
    EXPECT_EQ(elf->machine, EM_ARM);
    for (const char* name : {"main.o", "pelvane.o"}) {
        const auto object = ReadElf(OutputDir() / name);
        ASSERT_TRUE(object) << name << " is missing or not an ELF32 file";
        EXPECT_EQ(object->type, ET_REL) << name;
        EXPECT_EQ(object->machine, EM_ARM) << name;
    }
}

}  // namespace image_layout_test
}  // namespace vboard::testing
