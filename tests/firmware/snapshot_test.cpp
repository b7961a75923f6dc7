// The firmware's board saved in the middle of things (a step message half
// sent, a conversion under way, the key just pressed) and loaded on a board
// built afresh: from there on it does exactly what the board that went on
// does, event for event, instruction for instruction.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "firmware_board.h"

namespace vboard::testing {
namespace snapshot_test {

using Seen = std::tuple<BoardEvent::Kind, std::uint64_t, std::uint8_t, unsigned, bool, double>;

std::vector<Seen> record(Board& board, std::uint64_t ns) {
    std::vector<Seen> seen;
    board.set_event_observer([&seen](const BoardEvent& e) {
        seen.emplace_back(e.kind, e.t_ns, e.byte, e.led, e.on, e.volts);
    });
    EXPECT_EQ(board.run_for_ns(ns), Stop::Limit);
    board.set_event_observer(nullptr);
    return seen;
}

class SnapshotTest : public FirmwareBoard {};

TEST_F(SnapshotTest, LoadedBoardGoesOnAsTheSavedOneDoes) {
    boot();
    board.set_key(true);
    while (after_banner().find("Led ") == std::string::npos) ASSERT_EQ(board.run_for_ns(kMs / 10), Stop::Limit);
    board.set_adc_volts(1.2);  // at the moment saved, and the key let go after it

    StateWriter saved;
    board.save(saved);
    const std::uint64_t at = board.ns();

    Board loaded;
    loaded.load(firmware_image());
    StateReader in(saved.bytes(), "snapshot");
    loaded.load(in);
    EXPECT_EQ(loaded.ns(), at);
    EXPECT_EQ(loaded.leds(), board.leds());

    // The key let go, a step of the input, then a second press.
    for (Board* b : {&board, &loaded}) {
        b->set_key(false);
        b->set_adc_volts(2.5);
    }
    const std::vector<Seen> on = record(board, 100 * kMs);
    const std::vector<Seen> from_snapshot = record(loaded, 100 * kMs);
    ASSERT_FALSE(on.empty());
    EXPECT_EQ(from_snapshot, on);
    for (Board* b : {&board, &loaded}) b->set_key(true);
    EXPECT_EQ(record(loaded, 100 * kMs), record(board, 100 * kMs));
    for (Board* b : {&board, &loaded}) b->set_key(false);
    EXPECT_EQ(record(loaded, 500 * kMs), record(board, 500 * kMs));

    EXPECT_EQ(loaded.cpu().instructions(), board.cpu().instructions());
    for (const CoreRegister& r : kCoreRegisters) EXPECT_EQ(loaded.cpu().reg(r.reg), board.cpu().reg(r.reg)) << r.name;
    EXPECT_EQ(loaded.read_u32("StepCnt"), 2u);
    EXPECT_EQ(loaded.read_bytes("AdcVal"), board.read_bytes("AdcVal"));
}

TEST_F(SnapshotTest, FlashADebuggerWroteComesBackAndTheRestIsTheImage) {
    boot();
    const std::uint8_t patch[] = {0x00, 0xBF};  // a NOP in place of the first instruction of main
    const std::uint32_t main_at = board.symbol("main").address & ~1u;
    ASSERT_TRUE(board.cpu().patch_memory(main_at, patch, sizeof patch));
    StateWriter saved;
    board.save(saved);

    Board loaded;
    loaded.load(firmware_image());
    StateReader in(saved.bytes(), "snapshot");
    loaded.load(in);
    std::uint8_t back[2] = {};
    ASSERT_TRUE(loaded.read_memory(main_at, back));
    EXPECT_EQ(back[0], 0x00);
    EXPECT_EQ(back[1], 0xBF);
    std::uint8_t vectors[8] = {}, expected[8] = {};
    ASSERT_TRUE(loaded.read_memory(0, vectors));
    ASSERT_TRUE(board.read_memory(0, expected));
    EXPECT_EQ(std::vector(vectors, vectors + 8), std::vector(expected, expected + 8));
}

TEST_F(SnapshotTest, ASnapshotCutShortIsRefused) {
    boot();
    StateWriter saved;
    board.save(saved);
    std::vector<std::uint8_t> bytes = saved.take();
    bytes.resize(bytes.size() / 2);
    Board loaded;
    loaded.load(firmware_image());
    StateReader in(bytes, "snapshot");
    EXPECT_THROW(loaded.load(in), StateError);
}

}  // namespace snapshot_test
}  // namespace vboard::testing
