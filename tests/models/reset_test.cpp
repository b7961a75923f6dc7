// Every model's reset(): after the firmware has changed its registers, a reset
// brings each back to its documented reset value, while what comes from
// outside the chip (an input's voltage, a level driven onto a pin) stays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "chip/adc_model.h"
#include "chip/dac_model.h"
#include "chip/exception_controller.h"
#include "chip/nvic_model.h"
#include "chip/gpio_model.h"
#include "chip/pincon_model.h"
#include "chip/pwm_model.h"
#include "chip/sc_model.h"
#include "chip/scb_model.h"
#include "chip/systick_model.h"
#include "chip/uart_model.h"
#include "chip/rit_model.h"
#include "chip/timer_model.h"
#include "chip/watchdog_model.h"
#include "chip_setup.h"

namespace vboard {
namespace reset_test {

// Members are built in the order written, and each model takes references to ones above it. The
// exception controller therefore has to follow the SCB and the NVIC, and the clock and diagnostics
// come first. The UART and DAC callbacks drop their output, since the tests look at registers
// only.
struct Chip {
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    SystemControlBlock scb{diag};
    Nvic nvic{diag};
    ExceptionController exceptions{scb, nvic};
    Uart uart{0, clock, diag, sc, pincon, [](unsigned, std::uint8_t, Cycles) {}};
    SysTick systick{clock, diag, exceptions};
    Gpio gpio{diag, pincon};
    Adc adc{clock, diag, sc, pincon};
    Dac dac{clock, diag, pincon, [](std::optional<double>, Cycles) {}};
    Timer timer{0, clock, diag, sc};
    Watchdog wdt{clock, diag, sc};
    Rit rit{clock, diag, sc};
    Pwm pwm{clock, diag, sc, pincon};
};

// The width matters because the UART's registers are read as single bytes and the other models' as
// 32-bit words.
struct Register {
    std::uint32_t offset;
    unsigned width;
    std::uint32_t reset_value;
};

// The model is picked by a function, not held as a reference, because the cases are built before
// any Chip exists. Each test makes its own Chip and passes it in, so no case can leave state
// behind for the next.
struct ResetCase {
    std::string name;
    std::function<Peripheral&(Chip&)> model;
    std::function<void(Chip&)> change;  // what the firmware might have written
    std::vector<Register> registers;
};

std::vector<ResetCase> cases() {
    return {
        {"Sc", [](Chip& c) -> Peripheral& { return c.sc; },
         [](Chip& c) {
             run_core_at_72mhz(c.sc, c.clock);
             // All ones differs from the reset value 0x042887DE, so PCONP is sure to show the
             // change.
             c.sc.write(0x0C4, 4, 0xFFFF'FFFF);  // PCONP
             // This puts 01, divide by 1, in every two-bit field, where reset has 00, divide by 4.
             c.sc.write(0x1A8, 4, 0x5555'5555);  // PCLKSEL0
             c.sc.write(0x000, 4, 0x403A);       // FLASHCFG
         },
         {{0x000, 4, 0x303A}, {0x080, 4, 0}, {0x084, 4, 0}, {0x088, 4, 0}, {0x0C4, 4, 0x042887DE},
          {0x104, 4, 0}, {0x10C, 4, 0}, {0x1A0, 4, 0}, {0x1A8, 4, 0}, {0x1AC, 4, 0}, {0x040, 4, 1}}},
        {"PinConnect", [](Chip& c) -> Peripheral& { return c.pincon; },
         [](Chip& c) {
             c.pincon.write(0x00, 4, 0x50);
             c.pincon.write(0x04, 4, 0x0010'0000);
             c.pincon.write(0x40, 4, 0xAAAA'AAAA);
         },
         {{0x00, 4, 0}, {0x04, 4, 0}, {0x40, 4, 0}}},
        {"Uart", [](Chip& c) -> Peripheral& { return c.uart; },
         [](Chip& c) {
             c.pincon.write(0x00, 4, 0x50);
             c.uart.write(0x0C, 1, 0x83);  // LCR: DLAB, 8 bits
             // While DLAB is set, offset 0x00 reaches the divisor latch. The next LCR write clears
             // DLAB, so that 'A' goes to the transmitter instead. LCR also resets to 0, which is
             // why 0x00 and 0x04 in the list below stand for RBR and IER.
             c.uart.write(0x00, 1, 59);    // DLL
             c.uart.write(0x0C, 1, 0x03);
             c.uart.write(0x00, 1, 'A');   // a frame on the line
             c.uart.write(0x28, 1, 0x21);  // FDR
             c.uart.write(0x1C, 1, 0x5A);  // SCR
             // Offset 0x08 is FCR when written but IIR when read, so the list expects 0x01 there:
             // no interrupt pending.
             c.uart.write(0x08, 1, 0xC1);  // FCR: FIFOs on, receive trigger 14
             c.uart.write(0x04, 1, 0x07);  // IER: every source
             for (int i = 0; i < 17; ++i) c.uart.receive('a' + i);  // one too many: OE
             // Long enough for all the frames, even end to end. With PCLK at 1 MHz, divisor 59 and
             // the fraction 1 + 1/2, a bit takes 16 * 59 * 1.5 = 1416 PCLK. A ten-bit frame is
             // then 56,640 cycles, and seventeen of them 962,880.
             c.clock.advance_by(1'000'000);
             c.uart.sync();
         },
         {{0x0C, 1, 0}, {0x14, 1, 0x60}, {0x28, 1, 0x10}, {0x30, 1, 0x80}, {0x1C, 1, 0}, {0x00, 1, 0},
          {0x04, 1, 0}, {0x08, 1, 0x01}}},
        {"SysTick", [](Chip& c) -> Peripheral& { return c.systick; },
         [](Chip& c) {
             // The reload value goes in before the enable. The 5000 cycles then span several
             // periods of 999 + 1 counts, enough to set COUNTFLAG in the control register as well.
             c.systick.write(0x4, 4, 999);
             c.systick.write(0x0, 4, 7);
             c.clock.advance_by(5000);
         },
         {{0x0, 4, 0}, {0x4, 4, 0}, {0x8, 4, 0}}},
        {"Gpio", [](Chip& c) -> Peripheral& { return c.gpio; },
         [](Chip& c) {
             c.gpio.write(0x20, 4, 0xFFFF'FFFF);  // FIO1DIR
             // A set mask bit shields its pin from FIO1SET. The mask covers bits 0 to 7 and the
             // pin set next is bit 28, so that write still gets through.
             c.gpio.write(0x30, 4, 0x0000'00FF);  // FIO1MASK
             c.gpio.write(0x38, 4, 0x1000'0000);  // FIO1SET
         },
         {{0x20, 4, 0}, {0x30, 4, 0}, {0x40, 4, 0}}},
        {"Adc", [](Chip& c) -> Peripheral& { return c.adc; },
         [](Chip& c) {
             // PCONP leaves the ADC off at reset, so it is powered before its own registers are
             // written.
             c.sc.write(0x0C4, 4, 0x042887DE | 1u << 12);  // PCONP: ADC on
             c.adc.write(0x00, 4, 0x0120'0404);            // ADCR: channel 2, PDN, START
             c.adc.write(0x0C, 4, 0x04);                   // ADINTEN
             // The conversion ends well within this time: CLKDIV 4 gives PCLK / 5, so 65 ADC
             // clocks take 65 * 5 * 4 = 1300 cycles. The result and its flags are then there for
             // the reset to clear.
             c.clock.advance_by(100'000);
             c.adc.sync();
         },
         {{0x00, 4, 0x0000'0001}, {0x0C, 4, 0x100}, {0x30, 4, 0}, {0x18, 4, 0}}},
        {"Dac", [](Chip& c) -> Peripheral& { return c.dac; },
         [](Chip& c) {
             // Ones in the whole ten-bit value field, bits 6 to 15: full scale.
             c.dac.write(0x00, 4, 0xFFC0);
             c.dac.write(0x08, 4, 0x1234);
         },
         {{0x00, 4, 0}, {0x04, 4, 0}, {0x08, 4, 0}}},
        {"Pwm", [](Chip& c) -> Peripheral& { return c.pwm; },
         [](Chip& c) {
             c.pwm.write(0x18, 4, 99);      // MR0
             c.pwm.write(0x14, 4, 3);       // MCR: interrupt and reset on MR0
             c.pwm.write(0x4C, 4, 1u << 9);  // PCR: PWMENA1
             // TCR comes last because in PWM mode a new MR0 would be held back until its LER bit
             // and the next period. The 1000 cycles are 250 counts, two and a half periods of 100,
             // so MR0 has matched and IR is set.
             c.pwm.write(0x04, 4, 9);       // TCR: counting, PWM mode
             c.clock.advance_by(1000);
             c.pwm.sync();
         },
         {{0x00, 4, 0}, {0x04, 4, 0}, {0x08, 4, 0}, {0x14, 4, 0}, {0x18, 4, 0}, {0x4C, 4, 0}, {0x50, 4, 0}}},
        {"Scb", [](Chip& c) -> Peripheral& { return c.scb; },
         [](Chip& c) {
             c.scb.write(0x08, 4, 0x0000'0200);   // VTOR
             // AIRCR takes a write only with the key 0x05FA in its upper half. It reads back
             // 0xFA05 there, as the list below expects.
             c.scb.write(0x0C, 4, 0x05FA'0300);   // AIRCR: PRIGROUP
             c.scb.write(0x20, 4, 0xF800'0000);   // SHPR3
             c.scb.write(0x24, 4, 0x0007'0000);   // SHCSR
             // Firmware can only clear the fault status bits, by writing ones, so they are set
             // here through the model. The two empty optionals stand for no fault address.
             c.scb.record_fault(1u << 25, 1u << 30, std::nullopt, std::nullopt);  // DIVBYZERO, FORCED
         },
         {{0x08, 4, 0}, {0x0C, 4, 0xFA05'0000}, {0x14, 4, 0x200}, {0x20, 4, 0}, {0x24, 4, 0},
          {0x28, 4, 0}, {0x2C, 4, 0}}},
        {"Timer", [](Chip& c) -> Peripheral& { return c.timer; },
         [](Chip& c) {
             c.timer.write(0x0C, 4, 3);      // PR
             c.timer.write(0x18, 4, 10);     // MR0
             c.timer.write(0x14, 4, 3);      // MCR: interrupt, reset on MR0
             c.timer.write(0x3C, 4, 0x31);   // EMR
             c.timer.write(0x04, 4, 1);      // TCR: enable
             // 1000 cycles are 250 PCLK, or 62 counts with PR 3. With a period of 10 + 1 counts
             // MR0 has matched five times, so IR is set too.
             c.clock.advance_by(1000);
         },
         {{0x00, 4, 0}, {0x04, 4, 0}, {0x08, 4, 0}, {0x0C, 4, 0}, {0x10, 4, 0}, {0x14, 4, 0}, {0x18, 4, 0},
          {0x3C, 4, 0}, {0x70, 4, 0}}},
        {"Watchdog", [](Chip& c) -> Peripheral& { return c.wdt; },
         [](Chip& c) {
             c.wdt.write(0x04, 4, 0x1000);  // WDTC
             c.wdt.write(0x00, 4, 1);       // WDMOD: WDEN
             // WDEN starts the watchdog only once a complete 0xAA, 0x55 feed follows, and the feed
             // loads the counter from WDTC. That is why the constant and the mode are written
             // first.
             c.wdt.write(0x08, 4, 0xAA);    // feed
             c.wdt.write(0x08, 4, 0x55);
             c.wdt.write(0x10, 4, 1);       // WDCLKSEL: PCLK
             c.clock.advance_by(1000);
         },
         {{0x00, 4, 0}, {0x04, 4, 0xFF}, {0x0C, 4, 0xFF}, {0x10, 4, 0}}},
        {"Rit", [](Chip& c) -> Peripheral& { return c.rit; },
         [](Chip& c) {
             c.sc.write(0x0C4, 4, 0x042887DE | 1u << 16);  // PCONP: RIT on
             c.rit.write(0x00, 4, 100);                    // RICOMPVAL
             c.rit.write(0x04, 4, 0x3);                    // RIMASK
             // RITEN is cleared before the counter is written, so 55 stays put until it is read.
             c.rit.write(0x08, 4, 0x3);                    // RICTRL: ENCLR, RITINT; RITEN 0
             c.rit.write(0x0C, 4, 55);                     // RICOUNTER
         },
         {{0x00, 4, 0xFFFF'FFFF}, {0x04, 4, 0}, {0x08, 4, 0xC}, {0x0C, 4, 0}}},
    };
}

class ModelReset : public ::testing::TestWithParam<ResetCase> {};

// Only the model under test is reset. The rest of the Chip keeps its state, so an ADC or RIT
// powered by its change stays powered and its registers can still be read afterwards.
TEST_P(ModelReset, RegistersReadTheirResetValuesAgain) {
    Chip chip;
    Peripheral& model = GetParam().model(chip);
    GetParam().change(chip);
    // Guards against a case that proves nothing: if the change had no effect, the checks after the
    // reset would pass anyway. One differing register is enough, as some lists also hold registers
    // that the change leaves alone.
    bool changed = false;
    for (const Register& r : GetParam().registers)
        changed |= model.read(r.offset, r.width) != r.reset_value;
    ASSERT_TRUE(changed) << "the change left every register at its reset value";
    model.reset();
    for (const Register& r : GetParam().registers)
        EXPECT_EQ(model.read(r.offset, r.width), r.reset_value) << "offset 0x" << std::hex << r.offset;
}

// A debugger's peek gives what the firmware's read then gives, before the
// read's own effects (a flag it clears) could change it.
TEST_P(ModelReset, PeekGivesWhatTheReadGives) {
    Chip chip;
    Peripheral& model = GetParam().model(chip);
    GetParam().change(chip);
    // Several changes advance the clock without a sync. The model is brought up to the present
    // first, so that the peek and the read look at the same moment.
    model.sync();
    for (const Register& r : GetParam().registers) {
        ASSERT_TRUE(model.peekable(r.offset));
        // Each register is peeked right before its own read, because an earlier read, such as RBR
        // taking a byte from the FIFO, can alter what later ones give.
        const auto peeked = model.peek(r.offset);
        EXPECT_EQ(peeked, model.read(r.offset, r.width)) << "offset 0x" << std::hex << r.offset;
    }
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(EveryModel, ModelReset, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The voltage can't be read back directly, so the second half converts it. The ADC is powered and
// set up only after the resets, which shows that the voltage set before them survived.
TEST(ModelResetOutside, KeepsWhatComesFromOutsideTheChip) {
    Chip chip;
    chip.gpio.drive(1, 20, false);
    chip.adc.set_volts(2, 1.65);
    chip.gpio.reset();
    chip.adc.reset();
    EXPECT_FALSE(chip.gpio.level(1, 20));  // still held low, as by a pressed key
    EXPECT_TRUE(chip.gpio.level(1, 21));   // pull-up

    chip.sc.write(0x0C4, 4, 0x042887DE | 1u << 12);
    chip.pincon.write(0x04, 4, 1u << 18);           // P0.25 AD0.2
    chip.adc.write(0x00, 4, 0x0120'0404);
    chip.clock.advance_by(100'000);
    // The result sits in bits 4 to 15 of the channel's data register: 1.65 / 3.3 * 4096 = 2048.
    EXPECT_EQ((chip.adc.read(0x18, 4).value() >> 4) & 0xFFF, 2048u);  // 1.65 V of 3.3 V
}

TEST(ModelResetClock, CoreClockFallsBackToTheIrcAndTimeGoesOn) {
    Chip chip;
    run_core_at_72mhz(chip.sc, chip.clock);
    chip.clock.advance_by(72'000);
    ASSERT_EQ(chip.clock.core_hz(), 72'000'000u);
    // The time reached must not be worked out again at the new rate: the 72,000 cycles took 1 ms
    // at 72 MHz but would count as 18 ms at 4 MHz. After the reset, four cycles add 1000 ns.
    const std::uint64_t ns = chip.clock.ns();
    chip.sc.reset();
    EXPECT_EQ(chip.clock.core_hz(), 4'000'000u);  // the IRC
    EXPECT_EQ(chip.clock.ns(), ns);
    chip.clock.advance_by(4);
    EXPECT_EQ(chip.clock.ns(), ns + 1000);
}

struct Signals : SignalSink {
    void on_signal(Peripheral&, const Signal& s) override { kinds.push_back(s.kind); }
    std::vector<Signal::Kind> kinds;
};

TEST(ScbResetRequest, SysResetReqWithVectKeyAsksForAReset) {
    Diagnostics diag;
    SystemControlBlock scb(diag);
    Signals signals;
    scb.connect(&signals);
    scb.write(0x0C, 4, 0x0000'0004);  // no VECTKEY: ignored
    scb.write(0x0C, 4, 0x05FA'0000);  // VECTKEY, no request
    EXPECT_TRUE(signals.kinds.empty());
    scb.write(0x0C, 4, 0x05FA'0004);
    // Exactly one signal in all, so the two earlier writes are shown to have sent nothing.
    EXPECT_EQ(signals.kinds, std::vector{Signal::Kind::ResetRequest});
}

}  // namespace reset_test
}  // namespace vboard
