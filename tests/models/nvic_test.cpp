// The NVIC's registers and the exception controller's choice of what the core
// takes, each against the Armv7-M rules: the priority bytes' five bits,
// PRIGROUP's group priority, the masks, the order among pending exceptions,
// ICSR's fields and the interrupt lines.
#include "chip/nvic_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/exception_controller.h"
#include "chip/scb_model.h"

namespace vboard {
namespace nvic_test {

// Offsets in the system control space (the NVIC's window) and in the SCB's.
constexpr std::uint32_t kIctr = 0x004, kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280,
                        kIabr = 0x300, kIpr = 0x400, kStir = 0xF00;
constexpr std::uint32_t kIcsr = 0x04, kAircr = 0x0C, kScr = 0x10, kShpr2 = 0x1C, kShpr3 = 0x20;

struct Nvic_ {
    Diagnostics diag;
    SystemControlBlock scb{diag};
    Nvic nvic{diag};
    ExceptionController exceptions{scb, nvic};

    std::uint32_t read(std::uint32_t offset, unsigned width = 4) { return nvic.read(offset, width).value(); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned width = 4) {
        ASSERT_TRUE(nvic.write(offset, width, value)) << std::hex << offset;
    }
    void prigroup(unsigned g) { ASSERT_TRUE(scb.write(kAircr, 4, 0x05FA'0000 | g << 8)); }
    void priority(unsigned irq, std::uint8_t p) { write(kIpr + irq, p, 1); }
};

TEST(NvicRegisters, EnablesPendingAndActiveBitsForThe35InterruptsOnly) {
    Nvic_ c;
    EXPECT_EQ(c.read(kIctr), 1u);  // 33 to 64 interrupts
    c.write(kIser + 4, 0xFFFF'FFFF);
    EXPECT_EQ(c.read(kIser + 4), 0x7u);  // IRQ 32 to 34
    EXPECT_EQ(c.read(kIcer + 4), 0x7u);
    c.write(kIser, 1u << 5);
    c.write(kIcer + 4, 1u << 1);  // IRQ 33
    EXPECT_EQ(c.read(kIser), 1u << 5);
    EXPECT_EQ(c.read(kIser + 4), 0x5u);
    c.write(kIspr, (1u << 5) | (1u << 6));
    EXPECT_EQ(c.read(kIspr), 0x60u);
    EXPECT_TRUE(c.exceptions.is_pending(16 + 6));
    c.write(kIcpr, 1u << 6);
    EXPECT_EQ(c.read(kIcpr), 0x20u);
    c.write(kStir, 34);
    EXPECT_EQ(c.read(kIspr + 4), 1u << 2);
    c.exceptions.activate(16 + 34);
    EXPECT_EQ(c.read(kIabr + 4), 1u << 2);
    EXPECT_EQ(c.read(kIspr + 4), 0u);  // entry clears pending
    // Past the implemented words nothing answers: the bus reports it.
    EXPECT_FALSE(c.nvic.read(kIser + 8, 4));
    EXPECT_FALSE(c.nvic.write(kIcpr + 8, 4, 1));
    EXPECT_FALSE(c.nvic.read(kIser, 1));  // word access only
}

TEST(NvicRegisters, PriorityBytesKeepBits7To3ByByteHalfwordAndWord) {
    Nvic_ c;
    c.write(kIpr + 5, 0xFF, 1);
    EXPECT_EQ(c.read(kIpr + 5, 1), 0xF8u);
    c.write(kIpr + 8, 0x1F2F'3F47);
    EXPECT_EQ(c.read(kIpr + 8), 0x1828'3840u);
    EXPECT_EQ(c.read(kIpr + 10, 2), 0x1828u);
    c.write(kIpr + 32, 0xFFFF'FFFF);  // IRQ 32 to 34, and a byte of no interrupt
    EXPECT_EQ(c.read(kIpr + 32), 0x00F8'F8F8u);
}

struct ChoiceCase {
    const char* name;
    unsigned prigroup;
    std::vector<std::pair<unsigned, std::uint8_t>> irq_priorities;  // IRQ, priority
    std::vector<unsigned> active;                                    // exceptions, outermost first
    std::vector<unsigned> pending;                                   // exceptions
    Masks masks;
    unsigned expected;  // the exception taken, 0 for none
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class Choice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, IsTheArchitecturesPreemptionAndOrder) {
    const ChoiceCase& c = GetParam();
    Nvic_ chip;
    chip.prigroup(c.prigroup);
    for (auto [irq, p] : c.irq_priorities) {
        chip.priority(irq, p);
        chip.write(kIser, 1u << irq);
    }
    ASSERT_TRUE(chip.scb.write(kShpr3 + 2, 1, 0xE0));  // PendSV 0xE0
    for (unsigned e : c.active) chip.exceptions.activate(e);
    for (unsigned e : c.pending) chip.exceptions.set_pending(e);
    EXPECT_EQ(chip.exceptions.next_to_take(c.masks), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Nvic, Choice,
    ::testing::Values(
        ChoiceCase{"higher_priority_first", 0, {{1, 0x80}, {2, 0x40}}, {}, {17, 18}, {}, 18},
        ChoiceCase{"equal_priority_lower_number_first", 0, {{1, 0x40}, {2, 0x40}}, {}, {18, 17}, {}, 17},
        ChoiceCase{"subpriority_orders_within_a_group", 6, {{1, 0x60}, {2, 0x40}}, {}, {17, 18}, {}, 18},
        // PRIGROUP 5: group bits 7:6, so 0x20 (group 0) preempts 0x40.
        ChoiceCase{"higher_group_preempts", 5, {{1, 0x40}, {2, 0x20}}, {17}, {18}, {}, 18},
        // PRIGROUP 6: group bit 7 only, 0x20 and 0x40 are one group.
        ChoiceCase{"same_group_does_not_preempt", 6, {{1, 0x40}, {2, 0x20}}, {17}, {18}, {}, 0},
        ChoiceCase{"equal_priority_does_not_preempt", 0, {{1, 0x40}, {2, 0x40}}, {17}, {18}, {}, 0},
        ChoiceCase{"nested_under_a_lower_one", 0, {{1, 0x80}, {2, 0x40}, {3, 0x20}}, {17, 18}, {19}, {}, 19},
        ChoiceCase{"disabled_interrupt_stays_pending", 0, {}, {}, {16 + 7}, {}, 0},
        ChoiceCase{"basepri_masks_its_level_and_below", 0, {{1, 0x40}, {2, 0x80}}, {}, {17, 18},
                   {.basepri = 0x40}, 0},
        ChoiceCase{"basepri_lets_higher_through", 0, {{1, 0x20}}, {}, {17}, {.basepri = 0x40}, 17},
        // BASEPRI counts as its group priority: 0x60 under PRIGROUP 6 is group 0.
        ChoiceCase{"basepri_by_group", 6, {{1, 0x20}}, {}, {17}, {.basepri = 0x60}, 0},
        ChoiceCase{"primask_holds_every_configurable", 0, {{1, 0x00}}, {}, {17, 14}, {.primask = true}, 0},
        ChoiceCase{"nmi_ignores_primask", 0, {}, {}, {2, 14}, {.primask = true}, 2},
        ChoiceCase{"faultmask_holds_hardfault", 0, {}, {}, {3}, {.faultmask = true}, 0},
        ChoiceCase{"nmi_ignores_faultmask", 0, {}, {}, {3, 2}, {.faultmask = true}, 2},
        ChoiceCase{"pendsv_below_an_interrupt", 0, {{4, 0xC0}}, {}, {14, 20}, {}, 20},
        ChoiceCase{"interrupt_preempts_pendsv", 0, {{1, 0x80}}, {14}, {17}, {}, 17}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Icsr, ShowsPendingActiveAndTakesItsSetAndClearBits) {
    Nvic_ c;
    const auto icsr = [&c] { return c.scb.read(kIcsr, 4).value(); };
    EXPECT_EQ(icsr(), 0u);
    ASSERT_TRUE(c.scb.write(kIcsr, 4, (1u << 28) | (1u << 26)));  // PENDSVSET, PENDSTSET
    EXPECT_TRUE(c.exceptions.is_pending(14));
    EXPECT_TRUE(c.exceptions.is_pending(15));
    // Both at priority 0: the lower number, PendSV, is VECTPENDING.
    EXPECT_EQ(icsr(), (1u << 28) | (1u << 26) | (14u << 12));
    ASSERT_TRUE(c.scb.write(kIcsr, 4, (1u << 27) | (1u << 25)));  // PENDSVCLR, PENDSTCLR
    EXPECT_EQ(icsr(), 0u);

    c.priority(3, 0x40);
    c.write(kIser, 1u << 3);
    c.write(kIspr, 1u << 3);
    EXPECT_EQ(icsr(), (1u << 22) | (19u << 12));  // ISRPENDING, VECTPENDING 19
    c.exceptions.activate(19);
    EXPECT_EQ(icsr(), (1u << 11) | 19u);  // RETTOBASE: the only one active; VECTACTIVE
    ASSERT_TRUE(c.scb.write(kShpr2 + 3, 1, 0x20));
    c.exceptions.activate(11);
    EXPECT_EQ(icsr(), 11u);  // another active below: RETTOBASE clear
    EXPECT_EQ(c.scb.read(0x24, 4).value() & (1u << 7), 1u << 7);  // SHCSR.SVCALLACT

    ASSERT_TRUE(c.scb.write(kIcsr, 4, 1u << 31));  // NMIPENDSET
    EXPECT_EQ(icsr() >> 31, 1u);
}

TEST(InterruptLine, PendsOnItsRiseAndAgainWhenItsHandlerReturnsStillHigh) {
    Nvic_ c;
    c.write(kIser, 1u << 5);
    c.nvic.set_line(5, true);
    EXPECT_TRUE(c.exceptions.is_pending(21));
    c.exceptions.activate(21);
    c.nvic.set_line(5, true);  // still high: no new edge
    EXPECT_FALSE(c.exceptions.is_pending(21));
    c.exceptions.deactivate();
    EXPECT_TRUE(c.exceptions.is_pending(21));  // level: pends again
    c.exceptions.activate(21);
    c.nvic.set_line(5, false);
    c.exceptions.deactivate();
    EXPECT_FALSE(c.exceptions.is_pending(21));
}

TEST(SevOnPend, ANewPendingExceptionSetsTheEventOnlyUnderSevonpend) {
    Nvic_ c;
    c.write(kIspr, 1u << 1);  // disabled, pended: no event without SEVONPEND
    EXPECT_FALSE(c.exceptions.take_pend_event());
    ASSERT_TRUE(c.scb.write(kScr, 4, 1u << 4));
    c.write(kIspr, 1u << 1);  // already pending: no new event
    EXPECT_FALSE(c.exceptions.take_pend_event());
    c.write(kIspr, 1u << 2);
    EXPECT_TRUE(c.exceptions.take_pend_event());
    EXPECT_FALSE(c.exceptions.take_pend_event());  // taken once
}

}  // namespace nvic_test
}  // namespace vboard
