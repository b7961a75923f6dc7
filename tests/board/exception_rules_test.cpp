// The Cortex-M3's exception model, one rule of the Armv7-M architecture per
// image: each image logs into `out` what its handlers see (the exception
// numbers entered and left, the LR and SP values, the registers read), and
// the row says what the architecture makes that log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "images.h"
#include "test_name.h"

namespace vboard {
namespace exception_rules_test {

// One word of a log: a number, or an address of the image plus an offset.
struct Word {
    std::uint32_t value = 0;
    const char* symbol = nullptr;
};

// The log's words (record.inc): entry and leaving of exception n, a mark of
// the thread, an address in the image.
Word In(std::uint32_t n) { return {n}; }
Word Out(std::uint32_t n) { return {0x100 + n}; }
Word Mark(std::uint32_t k) { return {0x1000 + k}; }
Word V(std::uint32_t v) { return {v}; }
Word At(const char* symbol, std::uint32_t offset) { return {offset, symbol}; }

// Exception numbers.
constexpr std::uint32_t kNmi = 2, kBusFault = 5, kSvc = 11, kPendSv = 14, kSysTick = 15;
constexpr std::uint32_t irq(std::uint32_t n) { return 16 + n; }

// EXC_RETURN values.
constexpr std::uint32_t kToHandler = 0xFFFF'FFF1, kToThreadMsp = 0xFFFF'FFF9, kToThreadPsp = 0xFFFF'FFFD;

// ICSR fields.
constexpr std::uint32_t kIsrPending = 1u << 22, kRetToBase = 1u << 11, kPendSvSet = 1u << 28,
                        kPendStSet = 1u << 26;
constexpr std::uint32_t vect_pending(std::uint32_t n) { return n << 12; }

// SHCSR's active bits.
constexpr std::uint32_t kSvcallAct = 1u << 7, kPendSvAct = 1u << 10, kSysTickAct = 1u << 11;

struct Rule {
    const char* meaning;
    const char* image;
    std::vector<Word> log;
    std::uint64_t run_ns = 2'000'000;
};

void PrintTo(const Rule& r, std::ostream* os) { *os << r.image; }

std::string hex(const std::vector<std::uint32_t>& words) {
    std::string s;
    for (std::uint32_t w : words) {
        char b[12];
        std::snprintf(b, sizeof b, " %08x", w);
        s += b;
    }
    return s;
}

constexpr std::uint64_t kSlice = 1'000'000;

class ExceptionRule : public ::testing::TestWithParam<Rule> {};

TEST_P(ExceptionRule, GivesTheLogTheArchitectureSays) {
    const Rule& rule = GetParam();
    Board board;
    board.load(testing::test_image(rule.image));
    // In slices of a millisecond, as a run goes: a sleep must last across them.
    Stop stop = Stop::Limit;
    for (std::uint64_t t = 0; t < rule.run_ns && stop == Stop::Limit; t += kSlice) stop = board.run_for_ns(kSlice);
    EXPECT_EQ(stop, Stop::Limit) << board.describe_fault();

    std::vector<std::uint32_t> expected;
    for (const Word& w : rule.log) expected.push_back(w.symbol ? board.symbol(w.symbol).address + w.value : w.value);
    std::vector<std::uint32_t> seen;
    const std::uint32_t n = board.read_u32("out_n");
    for (std::uint32_t i = 0; i < n && i < 64; ++i) seen.push_back(board.read_u32("out", 4 * i));
    EXPECT_EQ(seen, expected) << "seen:    " << hex(seen) << "\nexpected:" << hex(expected);
    EXPECT_EQ(board.read_u32("done"), 1u) << "the image did not get to its end";
}

const Rule kRules[] = {
    {"Only a higher group priority preempts under PRIGROUP 5, set with VECTKEY only",
     "prio_group",
     {V(0xFA05'0000), V(0xFA05'0500),  // AIRCR: the write without its key changed nothing
      In(irq(0)), Mark(2), In(irq(2)), Out(irq(2)), Mark(3), Out(irq(0)), In(irq(1)), Out(irq(1)), Mark(1)}},
    {"Pending at one priority are taken lowest exception number first",
     "prio_pending_ties",
     {Mark(1), In(kPendSv), Out(kPendSv), In(kSysTick), Out(kSysTick), In(irq(0)), Out(irq(0)), In(irq(1)),
      Out(irq(1)), In(irq(2)), Out(irq(2)), Mark(2)}},
    {"Pending in one group are taken by subpriority, before a lower number",
     "prio_pending_subpriority",
     {Mark(1), In(irq(2)), Out(irq(2)), In(irq(1)), Out(irq(1)), In(irq(0)), Out(irq(0)), In(kPendSv),
      Out(kPendSv), In(kSysTick), Out(kSysTick), Mark(2)}},
    {"Tail-chaining enters the next handler with the same frame and EXC_RETURN",
     "prio_tail_chain",
     {At("msp_stack", 512 - 32), V(kToThreadMsp), In(irq(0)), Mark(2), Out(irq(0)),
      At("msp_stack", 512 - 32), V(kToThreadMsp), In(irq(1)), Out(irq(1)), Mark(1)}},
    {"Nested preemption stacks a frame per level and returns innermost first",
     "prio_nested",
     {V(kToThreadMsp), At("msp_stack", 512 - 32), In(irq(0)), V(kToHandler), At("msp_stack", 512 - 64), In(irq(1)),
      V(kToHandler), At("msp_stack", 512 - 96), In(irq(2)), Out(irq(2)), Out(irq(1)), Out(irq(0)), Mark(1)}},
    {"BASEPRI holds SysTick at its level, not a higher interrupt; the tick comes at msr basepri 0",
     "prio_basepri",
     {V(0),  // ticks taken while masked
      V(1),  // ICSR.PENDSTSET
      In(irq(0)), Out(irq(0)), Mark(1), In(kSysTick), Out(kSysTick), V(1)},
     20'000'000},  // the masked wait alone is some 10,000 cycles, 2.5 ms
    {"BASEPRI_MAX only raises the mask; BASEPRI keeps bits 7:3",
     "prio_basepri_max",
     {V(0x80), V(0x40), V(0x40), V(0xF8), V(0), V(0x80)}},
    {"cpsie i lets a pending interrupt in at once, in thread and handler mode",
     "prio_cpsie",
     {V(1), V(0),  // ISPR0, IABR0 while held
      Mark(1), In(irq(0)), V(0), V(1),  // ISPR0, IABR0 in its handler
      Out(irq(0)), Mark(2), In(irq(1)), Mark(3), In(irq(2)), V(0b110), Out(irq(2)), Mark(4), Out(irq(1)),
      Mark(6)}},
    {"FAULTMASK holds priority 0 but not NMI, and an exception return clears it",
     "prio_faultmask",
     {Mark(1), In(kNmi), Out(kNmi), Mark(2), In(irq(0)), Out(irq(0)), Mark(3), In(irq(1)), V(1), Out(irq(1)), V(0)}},
    {"A handler that runs msr and cps before it returns returns",
     "prio_handler_masks",
     {In(irq(0)), Out(irq(0)), Mark(1), V(0x4A4A'4A4A), In(kSvc), Out(kSvc), Mark(2), V(0x4A4A'4A4A)}},
    {"ICSR in nested handlers shows VECTACTIVE, RETTOBASE, VECTPENDING and ISRPENDING",
     "nvic_icsr",
     {In(irq(0)), V(kIsrPending | vect_pending(irq(1)) | kRetToBase | irq(0)), In(irq(2)),
      V(kIsrPending | vect_pending(irq(1)) | irq(2)), Out(irq(2)), Out(irq(0)), In(irq(1)),
      V(kRetToBase | irq(1)), Out(irq(1)), Mark(1)}},
    {"PendSV set in SVC runs after it at the lowest priority; SHCSR shows the active handlers",
     "nvic_shcsr",
     {In(kSvc), V(kSvcallAct), V(kPendSvSet | vect_pending(kPendSv) | kRetToBase | kSvc), Out(kSvc), In(kPendSv),
      V(kPendSvAct), In(kSysTick), V(kPendSvAct | kSysTickAct), V(kSysTick), Out(kSysTick), Mark(2), Out(kPendSv),
      Mark(1)}},
    {"STIR pends a disabled interrupt, taken once enabled, and one of the second word",
     "nvic_stir",
     {V(1u << 5), Mark(1), In(irq(5)), Out(irq(5)), Mark(2), In(irq(34)), Out(irq(34)), Mark(3)}},
    {"NVIC registers over 35 interrupts, priorities with bits 7:3, ICSR's set and clear bits",
     "nvic_regs",
     {V(1),                                     // ICTR
      V(0xFFFF'FFFF), V(0xFFFF'FFFF), V(1), V(0),  // ISER0, ICER0, after ICER0 writes
      V(0b111), V(0b111), V(0),                 // ISER1, ICER1: IRQ32 to IRQ34 only
      V(0x8000'0006), V(0x8000'0006), V(0x4),   // ISPR0, ICPR0, after ICPR0
      V(0b111), V(0),                           // ISPR1
      V(0),                                     // IABR0 in thread mode
      V(0x0000'F800), V(0xF8F8'F8F8), V(0x00F8'F8F8),  // IPR0 by byte and by word, IPR8
      V(0x78F8'0000), V(0xF800'0000),           // SHPR3 (PendSV, SysTick), SHPR2 (SVCall)
      V(kPendSvSet), V(0), V(kPendStSet), V(0)}},
    {"An interrupt of a PSP thread stacks on PSP with LR 0xFFFFFFFD and leaves MSP alone",
     "stack_psp_interrupt",
     {V(kToThreadPsp), At("msp_stack", 512), At("psp_stack", 256 - 32), V(0xC0FF'EE12), In(irq(0)), Out(irq(0)),
      V(0xC0FF'EE12), At("psp_stack", 256), V(2), At("psp_stack", 256)}},
    {"SVC returning with 0xFFFFFFFD starts a thread on PSP from the frame it made",
     "stack_svc_thread_start",
     {V(kToThreadMsp), In(kSvc), Out(kSvc), V(0xA0), V(0xA3), V(0xAC), V(2), At("psp_stack", 256), V(0),
      At("msp_stack", 512 - 32)}},
    {"CCR STKALIGN aligns the frame to 8 bytes and records it in xPSR bit 9",
     "stack_align",
     {At("msp_stack", 508 - 4 - 32), V(0x200), At("msp_stack", 508), At("msp_stack", 508 - 32), V(0),
      At("msp_stack", 508)}},
    {"Unprivileged thread ignores cps and msr basepri, may write STIR, faults on other SCS accesses",
     "stack_unprivileged",
     {In(irq(0)), V(0), V(0), V(1), Out(irq(0)), Mark(1), In(kBusFault),
      V(0x0000'8200),  // CFSR: PRECISERR, BFARVALID
      V(0xE000'ED04), At("scs_read", 0), Out(kBusFault), Mark(2), In(kSvc), Out(kSvc), V(0)}},
    {"WFE after SEV or an exception, and YIELD, go on without faulting",
     "sleep_wfe",
     {Mark(1), In(irq(0)), Out(irq(0)), Mark(2)}},
    {"WFI sleeps through 60 ms with nothing pending and wakes once, for the tick",
     "sleep_wfi",
     {In(kSysTick), Out(kSysTick), V(1), V(1)},
     100'000'000},
    {"WFI with PRIMASK set wakes on the pending tick without taking it",
     "sleep_wfi_masked",
     {V(1), V(0), In(kSysTick), Out(kSysTick), V(1)},
     100'000'000},
    {"SLEEPONEXIT sleeps on each return to thread mode until a handler clears it",
     "sleep_on_exit",
     {In(kSysTick), Out(kSysTick), In(kSysTick), Out(kSysTick), In(kSysTick), Out(kSysTick), V(3), Mark(1)},
     100'000'000},
};

INSTANTIATE_TEST_SUITE_P(Armv7M, ExceptionRule, ::testing::ValuesIn(kRules),
                         testing::NameFrom<&Rule::meaning>{});

}  // namespace exception_rules_test
}  // namespace vboard
