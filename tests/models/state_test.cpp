// Each model saved at a busy moment and loaded into a model built afresh: what
// was under way (a frame on the line, a byte being received, a conversion, the
// counter between wraps, an exception pending) goes on in the loaded one at
// the times the chip's manual gives.
#include <gtest/gtest.h>

#include <vector>

#include "chip/adc_model.h"
#include "chip/exception_controller.h"
#include "chip/nvic_model.h"
#include "chip/pwm_model.h"
#include "chip/scb_model.h"
#include "chip/systick_model.h"
#include "chip/uart_model.h"

namespace vboard {
namespace state_test {

constexpr std::uint32_t kRbr = 0x00, kThr = 0x00, kDlm = 0x04, kFcr = 0x08, kLcr = 0x0C, kLsr = 0x14;
constexpr std::uint32_t kDr = 0x01, kThre = 0x20, kTemt = 0x40;
// 8N1 at divisor 59 with PCLK = 4 MHz / 4: 10 bits of 16 x 59 PCLK cycles.
constexpr Cycles kFrame = 10 * 16 * 59 * 4;

struct Sent {
    std::uint8_t byte;
    Cycles start;
    bool operator==(const Sent&) const = default;
};

// A UART with what it depends on, as the chip puts it together.
struct UartRig {
    UartRig() { clock.set_skip_enabled(false); }
    void save(StateWriter& w) const {
        clock.save(w);
        sc.save(w);
        pincon.save(w);
        uart.save(w);
    }
    void load(StateReader& r) {
        clock.load(r);
        sc.load(r);
        pincon.load(r);
        uart.load(r);
    }
    std::uint32_t rd(std::uint32_t offset) { return uart.read(offset, 1).value(); }
    void wr(std::uint32_t offset, std::uint32_t value) { ASSERT_TRUE(uart.write(offset, 1, value)); }

    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    std::vector<Sent> sent;
    Uart uart{0, clock, diag, sc, pincon, [this](unsigned, std::uint8_t b, Cycles at) { sent.push_back({b, at}); }};
};

template <class Rig>
void copy_state(const Rig& from, Rig& to) {
    StateWriter w;
    from.save(w);
    StateReader r(w.bytes(), "state");
    to.load(r);
    EXPECT_TRUE(r.done());
}

TEST(ModelState, UartMidFrameGoesOnSendingAndReceiving) {
    UartRig a;
    a.pincon.write(0x00, 4, 0x50);  // PINSEL0: TXD0 on P0.2, RXD0 on P0.3
    a.wr(kLcr, 0x83);
    a.wr(kThr, 59);  // DLL
    a.wr(kDlm, 0);
    a.wr(kLcr, 0x03);
    a.wr(kFcr, 0x07);
    a.clock.advance_to(1000);
    a.wr(kThr, 'A');  // into the shift register at once
    a.wr(kThr, 'B');  // waits in the FIFO
    a.uart.receive('x');
    a.clock.advance_to(1000 + kFrame / 2);

    UartRig b;
    copy_state(a, b);
    EXPECT_EQ(b.clock.now(), 1000 + kFrame / 2);
    EXPECT_EQ(b.rd(kLsr) & (kThre | kTemt | kDr), 0u);
    EXPECT_EQ(b.uart.next_event(), 1000 + kFrame);
    b.clock.advance_to(1000 + kFrame);
    b.uart.sync();
    EXPECT_EQ(b.sent, (std::vector<Sent>{{'B', 1000 + kFrame}}));
    EXPECT_EQ(b.rd(kLsr) & (kThre | kTemt | kDr), kThre | kDr);
    EXPECT_EQ(b.rd(kRbr), 'x');
    b.clock.advance_to(1000 + 2 * kFrame - 1);
    EXPECT_EQ(b.rd(kLsr) & kTemt, 0u);
    b.clock.advance_to(1000 + 2 * kFrame);
    EXPECT_EQ(b.rd(kLsr) & kTemt, kTemt);
    EXPECT_EQ(a.sent, (std::vector<Sent>{{'A', 1000}}));  // the first, before the save
}

// Saved with interrupts enabled, two bytes waiting below the receive trigger
// and a byte on its way out, a UART loaded afresh raises the same sources at
// the same times: THRE once the byte has gone, then the character timeout
// four characters after the last byte came in (IIR 0xC2, then 0xCC, its
// FIFO bits set).
TEST(ModelState, UartInterruptSourcesComeAtTheirTimesAfterALoad) {
    constexpr std::uint32_t kIer = 0x04, kIir = 0x08;
    UartRig a;
    a.pincon.write(0x00, 4, 0x50);
    a.wr(kLcr, 0x83);
    a.wr(kThr, 59);
    a.wr(kDlm, 0);
    a.wr(kLcr, 0x03);
    a.wr(kFcr, 0x87);  // FIFOs on and reset, receive trigger 8
    a.wr(kIer, 0x07);  // receive data, THRE, line status
    a.uart.receive('x');
    a.uart.receive('y');
    a.clock.advance_to(2 * kFrame + 100);  // both received
    a.wr(kThr, 'A');
    a.clock.advance_to(2 * kFrame + 200);

    UartRig b;
    copy_state(a, b);
    for (const Cycles t : {3 * kFrame + 100, 5 * kFrame, 6 * kFrame + 1, 7 * kFrame}) {
        a.clock.advance_to(t);
        b.clock.advance_to(t);
        EXPECT_EQ(b.rd(kIir), a.rd(kIir)) << "at cycle " << t;
    }
    EXPECT_EQ(b.rd(kIir), 0xCCu);
    EXPECT_EQ(b.rd(kRbr), 'x');
}

struct AdcRig {
    AdcRig() {
        clock.set_skip_enabled(false);
        sc.write(0x0C4, 4, 0x042887DE | 1u << 12);  // PCONP: the ADC powered
        pincon.write(0x04, 4, 0x00040000);          // PINSEL1: AD0.2 on P0.25
    }
    void save(StateWriter& w) const {
        clock.save(w);
        sc.save(w);
        pincon.save(w);
        adc.save(w);
    }
    void load(StateReader& r) {
        clock.load(r);
        sc.load(r);
        pincon.load(r);
        adc.load(r);
    }
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Adc adc{clock, diag, sc, pincon};
};

TEST(ModelState, AdcMidConversionCompletesWithTheVoltageOfItsStart) {
    // 65 clocks of the ADC clock, PCLK (core / 4) divided by CLKDIV + 1 = 18.
    constexpr Cycles kConversion = 65 * 18 * 4;
    constexpr std::uint32_t kAddr2 = 0x18, kDone = 1u << 31;
    AdcRig a;
    a.adc.set_volts(2, 1.65);
    ASSERT_TRUE(a.adc.write(0x00, 4, 0x01201104));  // ADCR: channel 2, CLKDIV 17, PDN, START
    a.clock.advance_to(kConversion / 2);

    AdcRig b;
    copy_state(a, b);
    EXPECT_EQ(b.adc.next_event(), kConversion);
    b.clock.advance_to(kConversion - 1);
    EXPECT_EQ(b.adc.read(kAddr2, 4).value() & kDone, 0u);
    b.clock.advance_to(kConversion);
    // 1.65 V of the 3.3 V reference: half of 4096.
    EXPECT_EQ(b.adc.read(kAddr2, 4).value(), kDone | 2048u << 4);
}

TEST(ModelState, AdcBurstGoesOnConvertingAfterALoad) {
    constexpr Cycles kConversion = 65 * 18 * 4;
    constexpr std::uint32_t kAddr2 = 0x18, kGdr = 0x04;
    AdcRig a;
    a.adc.set_volts(2, 1.65);
    ASSERT_TRUE(a.adc.write(0x00, 4, 0x00211104));  // ADCR: channel 2, CLKDIV 17, BURST, PDN
    a.clock.advance_to(2 * kConversion + kConversion / 2);

    AdcRig b;
    copy_state(a, b);
    for (AdcRig* rig : {&a, &b}) {
        rig->clock.advance_to(3 * kConversion + 10);
        rig->adc.set_volts(2, 0.825);
    }
    for (const Cycles t : {4 * kConversion - 1, 5 * kConversion, 9 * kConversion + 7}) {
        a.clock.advance_to(t);
        b.clock.advance_to(t);
        EXPECT_EQ(b.adc.read(kAddr2, 4).value(), a.adc.read(kAddr2, 4).value()) << "at cycle " << t;
        EXPECT_EQ(b.adc.read(kGdr, 4).value(), a.adc.read(kGdr, 4).value()) << "at cycle " << t;
    }
    // 0.825 V of the 3.3 V reference: a quarter of 4096, in bits 15:4.
    EXPECT_EQ(b.adc.read(kAddr2, 4).value() >> 4 & 0xFFF, 1024u);
}

// SysTick with the controller it pends in, as the chip has them.
struct SysTickRig {
    void save(StateWriter& w) const {
        clock.save(w);
        scb.save(w);
        nvic.save(w);
        exceptions.save(w);
        systick.save(w);
    }
    void load(StateReader& r) {
        clock.load(r);
        scb.load(r);
        nvic.load(r);
        exceptions.load(r);
        systick.load(r);
    }
    Clock clock{72'000'000};
    Diagnostics diag;
    SystemControlBlock scb{diag};
    Nvic nvic{diag};
    ExceptionController exceptions{scb, nvic};
    SysTick systick{clock, diag, exceptions};
};

TEST(ModelState, SysTickPendingAndMidCountGoesOnCounting) {
    constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCountFlag = 1u << 16;
    SysTickRig a;
    ASSERT_TRUE(a.systick.write(kLoad, 4, 9));
    ASSERT_TRUE(a.systick.write(kVal, 4, 0));
    ASSERT_TRUE(a.systick.write(kCtrl, 4, 7));  // ENABLE, TICKINT, the core clock
    a.clock.advance_to(10);                     // 9 .. 1, then 0: the first wrap
    a.systick.sync();
    ASSERT_TRUE(a.exceptions.is_pending(kSysTick));
    a.clock.advance_to(14);

    SysTickRig b;
    copy_state(a, b);
    EXPECT_TRUE(b.exceptions.is_pending(kSysTick));
    EXPECT_EQ(b.systick.read(kVal, 4).value(), 6u);  // LOAD at 11, one less each cycle
    EXPECT_EQ(b.systick.next_event(), 20u);          // a period of LOAD + 1 after the first
    b.exceptions.activate(kSysTick);
    b.clock.advance_to(20);
    b.systick.sync();
    EXPECT_TRUE(b.exceptions.is_pending(kSysTick));
    EXPECT_EQ(b.systick.read(kCtrl, 4).value() & kCountFlag, kCountFlag);
    EXPECT_EQ(b.systick.wraps(), 2u);
}

struct PwmRig {
    void save(StateWriter& w) const {
        clock.save(w);
        sc.save(w);
        pincon.save(w);
        pwm.save(w);
    }
    void load(StateReader& r) {
        clock.load(r);
        sc.load(r);
        pincon.load(r);
        pwm.load(r);
    }
    Clock clock;
    Diagnostics diag;
    SystemControl sc{clock, diag};
    PinConnect pincon;
    Pwm pwm{clock, diag, sc, pincon};
};

TEST(ModelState, PwmMidPeriodGoesOnCountingWithItsLatchedMatch) {
    constexpr std::uint32_t kIr = 0x00, kTcr = 0x04, kTc = 0x08, kMcr = 0x14, kMr0 = 0x18, kMr3 = 0x24;
    constexpr std::uint32_t kPcr = 0x4C, kLer = 0x50;
    PwmRig a;
    a.pincon.write(0x10, 4, 1u << 4);  // PINSEL4: P2.2 PWM1.3
    ASSERT_TRUE(a.pwm.write(kPcr, 4, 1u << 11));
    ASSERT_TRUE(a.pwm.write(kMr0, 4, 99));
    ASSERT_TRUE(a.pwm.write(kMr3, 4, 25));
    ASSERT_TRUE(a.pwm.write(kMcr, 4, 3));  // interrupt and reset on MR0
    ASSERT_TRUE(a.pwm.write(kTcr, 4, 9));  // counting, PWM mode
    a.clock.advance_to(40 * 4);            // TC 40 of a period of 100, PCLK = core / 4
    ASSERT_TRUE(a.pwm.write(kMr3, 4, 50));
    ASSERT_TRUE(a.pwm.write(kLer, 4, 1u << 3));

    PwmRig b;
    copy_state(a, b);
    EXPECT_EQ(b.pwm.read(kTc, 4).value(), 40u);
    EXPECT_EQ(b.pwm.duty(3), 0.25);
    EXPECT_EQ(b.pwm.next_event(), 99u * 4);  // TC 99: MR0's interrupt
    b.clock.advance_to(100 * 4);            // the next period, MR3 latched
    b.pwm.sync();
    EXPECT_EQ(b.pwm.read(kIr, 4).value(), 1u);
    EXPECT_EQ(b.pwm.duty(3), 0.5);
}

TEST(ModelState, ReaderRefusesAStateCutShortOrOfAnotherName) {
    UartRig a;
    StateWriter w;
    w.section("uart0", [&a](StateWriter& s) { a.uart.save(s); });
    std::vector<std::uint8_t> bytes = w.take();

    UartRig b;
    StateReader other(bytes, "snap");
    EXPECT_THROW(other.section("uart1", [&b](StateReader& s) { b.uart.load(s); }), StateError);
    bytes.pop_back();
    StateReader shorter(bytes, "snap");
    EXPECT_THROW(shorter.section("uart0", [&b](StateReader& s) { b.uart.load(s); }), StateError);
}

}  // namespace state_test
}  // namespace vboard
