/*
 * Drives the system control block model through its register offsets, as guest code would, and
 * compares what reads return with the model's accessors such as priority() and fault_enabled().
 * Each test starts from a newly built fixture, so register state never carries from one test to
 * the next. Within a test the writes build on each other, and their order matters. Guest mistakes
 * that the model accepts but ignores show up as text in the shared Diagnostics, while undefined
 * accesses are refused through the return value.
 */
#include "chip/scb_model.h"

#include <gtest/gtest.h>

#include <vector>

#include "chip/exceptions.h"

namespace vboard {
namespace scb_test {

constexpr std::uint32_t kCpuid = 0x00, kVtor = 0x08, kAircr = 0x0C, kCcr = 0x14;
constexpr std::uint32_t kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C, kBfar = 0x38;

class ScbTest : public ::testing::Test {
protected:
    // Only for accesses the model accepts: a refused read has no value to take, so tests of
    // refusals call scb.read directly.
    std::uint32_t rd(std::uint32_t offset, unsigned width = 4) {
        return scb.read(offset, width).value();
    }
    // ASSERT_TRUE leaves only this helper when it fails; the calling test is marked failed but
    // runs on.
    void wr(std::uint32_t offset, std::uint32_t value, unsigned width = 4) {
        ASSERT_TRUE(scb.write(offset, width, value));
    }

    // Must stay above scb, which is constructed from it: members are initialised in declaration
    // order.
    Diagnostics diag;
    SystemControlBlock scb{diag};
};

TEST_F(ScbTest, ResetValues) {
    EXPECT_EQ(rd(kCpuid), 0x412FC230u);
    EXPECT_EQ(rd(kAircr), 0xFA050000u);
    EXPECT_EQ(rd(kCcr), 0x200u);  // STKALIGN
    EXPECT_EQ(rd(kVtor), 0u);
    for (unsigned e = 4; e <= 15; ++e) EXPECT_EQ(scb.priority(e), 0u);
}

TEST_F(ScbTest, FirmwareSetsSysTickPriorityWithOneByteAtED23) {
    // Offset 0x23 is the top byte of the word at 0x20, so 0xF8 reads back in bits 31:24. PendSV's
    // byte, just below at 0x22, must stay untouched.
    wr(0x23, 0xF8, 1);
    EXPECT_EQ(scb.priority(kSysTick), 0xF8u);
    EXPECT_EQ(rd(0x20), 0xF8000000u);
    EXPECT_EQ(scb.priority(kPendSv), 0u);
}

// One write and the priority a single exception must have afterwards. Exception e has its byte at
// 0x18 + e - 4, so 15 is at 0x23.
struct ShpAccess {
    std::uint32_t offset;
    unsigned width;
    std::uint32_t value;
    unsigned exception;
    std::uint8_t priority;
};

TEST_F(ScbTest, PriorityBytesKeepFiveBitsAtAnyWidth) {
    const ShpAccess cases[] = {
        {0x23, 1, 0xFF, kSysTick, 0xF8},             // bits 2:0 are not implemented
        {0x22, 2, 0x8840, kPendSv, 0x40},            // halfword over PendSV ...
        {0x22, 2, 0x8840, kSysTick, 0x88},           // ... and SysTick
        {0x18, 4, 0x0F201008, kMemManage, 0x08},     // SHPR1 byte 0
        {0x18, 4, 0x0F201008, kBusFault, 0x10},      // SHPR1 byte 1
        {0x18, 4, 0x0F201008, kUsageFault, 0x20},    // SHPR1 byte 2
        {0x18, 4, 0x0F201008, 7, 0x00},              // reserved exception: no byte
        {0x1C, 4, 0xA8000000, kSvCall, 0xA8},        // SHPR2 byte 3
        {0x20, 4, 0x0000FF10, kDebugMonitor, 0x10},  // SHPR3 byte 0
        {0x20, 4, 0x0000FF10, 13, 0x00},             // reserved
    };
    for (const auto& c : cases) {
        // A new block for each row, so a priority left by an earlier row cannot make a later one
        // pass.
        SystemControlBlock fresh{diag};
        ASSERT_TRUE(fresh.write(c.offset, c.width, c.value));
        EXPECT_EQ(fresh.priority(c.exception), c.priority)
            << "exception " << c.exception << " after " << c.width << " bytes at " << c.offset;
    }
}

TEST_F(ScbTest, AircrNeedsItsKey) {
    // PRIGROUP is bits 10:8, so this asks for 5, but without 0x05FA in the upper half the write is
    // dropped. Reads show 0xFA05 there instead of the key.
    wr(kAircr, 0x00000500);
    EXPECT_EQ(scb.prigroup(), 0u);
    EXPECT_TRUE(diag.contains("scb: guest error: AIRCR written without VECTKEY"));
    wr(kAircr, 0x05FA0500);
    EXPECT_EQ(scb.prigroup(), 5u);
    EXPECT_EQ(rd(kAircr), 0xFA050500u);
}

TEST_F(ScbTest, FaultStatusRecordedByTheBoardClearsByWritingOne) {
    scb.record_fault(0x0000'8200, 0, 0x4009'0000, std::nullopt);  // PRECISERR BFARVALID
    // Status bits accumulate: 0x8200 | 0x10000 gives 0x18200. Passing nullopt for the address
    // leaves the BFAR value of the first fault in place.
    scb.record_fault(0x0001'0000, 0x4000'0000, std::nullopt, std::nullopt);  // UNDEFINSTR, FORCED
    EXPECT_EQ(rd(kCfsr), 0x00018200u);
    EXPECT_EQ(rd(0x29, 1), 0x82u);    // BFSR alone
    EXPECT_EQ(rd(0x2A, 2), 0x0001u);  // UFSR alone
    EXPECT_EQ(rd(kBfar), 0x40090000u);
    EXPECT_EQ(rd(kHfsr), 0x40000000u);

    // Byte 0x29 holds CFSR bits 15:8, so 0x02 here is bit 9 of the word.
    wr(0x29, 0x02, 1);  // clears PRECISERR, keeps BFARVALID
    EXPECT_EQ(rd(kCfsr), 0x00018000u);
    wr(kCfsr, 0xFFFFFFFF);
    EXPECT_EQ(rd(kCfsr), 0u);
    wr(kHfsr, 0x40000000);
    EXPECT_EQ(rd(kHfsr), 0u);
}

TEST_F(ScbTest, VtorKeepsTableOffsetBits) {
    // Bits 31:30 and 6:0 are dropped, which leaves a table offset that is a multiple of 128.
    wr(kVtor, 0xFFFFFFFF);
    EXPECT_EQ(scb.vtor(), 0x3FFFFF80u);
}

TEST_F(ScbTest, ShcsrEnablesFaults) {
    EXPECT_FALSE(scb.fault_enabled(kBusFault));
    wr(kShcsr, 1u << 17);
    EXPECT_TRUE(scb.fault_enabled(kBusFault));
    EXPECT_FALSE(scb.fault_enabled(kUsageFault));
    EXPECT_FALSE(scb.fault_enabled(kMemManage));
}

// CCR.UNALIGN_TRP (bit 3) and DIV_0_TRP (bit 4) decide what the core checks:
// a CCR write tells the chip when either changes, and only then.
TEST_F(ScbTest, CcrWriteSignalsAChangeOfItsTrapBitsOnly) {
    struct : SignalSink {
        void on_signal(Peripheral&, const Signal& s) override { kinds.push_back(s.kind); }
        std::vector<Signal::Kind> kinds;
    } signals;
    scb.connect(&signals);
    // Rows run in order on one block, each judged against the CCR value the row before left; the
    // first follows the reset value 0x200. 0x319 differs from 0x218 only in bits 0 and 8, so it
    // must stay silent.
    const struct {
        std::uint32_t ccr;
        bool signalled;
    } writes[] = {
        {0x208, true},   // UNALIGN_TRP set
        {0x208, false},  // the same again
        {0x218, true},   // DIV_0_TRP set too
        {0x319, false},  // NONBASETHRDENA and BFHFNMIGN: no trap bit moved
        {0x200, true},   // both cleared
        {0x000, false},  // STKALIGN alone
    };
    for (const auto& w : writes) {
        signals.kinds.clear();
        wr(kCcr, w.ccr);
        EXPECT_EQ(signals.kinds, w.signalled ? std::vector{Signal::Kind::CoreTraps} : std::vector<Signal::Kind>{})
            << "CCR written with 0x" << std::hex << w.ccr;
    }
}

TEST_F(ScbTest, AccessesTheCoreDoesNotDefine) {
    EXPECT_FALSE(scb.read(kVtor, 1));  // word-only register
    EXPECT_FALSE(scb.write(kCcr, 2, 0));
    EXPECT_FALSE(scb.read(0x19, 2));  // unaligned
    EXPECT_FALSE(scb.read(0x40, 4));  // beyond AFSR
    // Unlike the refusals above, this write is accepted as an access; it changes nothing and is
    // reported.
    wr(kCpuid, 0);
    EXPECT_EQ(rd(kCpuid), 0x412FC230u);
    EXPECT_TRUE(diag.contains("scb: guest error: CPUID is read-only"));
}

}  // namespace scb_test
}  // namespace vboard
