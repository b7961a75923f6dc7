// The LPC1768 as the board carries it: the peripheral models, the bus that
// routes accesses to them, the Cortex-M3 on the CPU adapter, one virtual clock
// and the scheduler of the models' own events.
//
// The models tell the chip what changed through signals (chip/signal.h), and
// the chip passes each on to those it concerns:
// - a model whose next event moved is asked for it again after the access
//   (or the event) that moved it, and only that model;
// - a change of a pin's function, or of a clock others count in, makes every
//   model's next event be asked again, and GPIO, the DAC and PWM1 look at
//   their pins afresh after the access; PWM1 counts up to a clock change at
//   the old rate;
// - a pin's level, or the duty a PWM output drives it with, goes to the
//   listener, the board around the chip, after the access (or the input from
//   outside, or the event) that moved it; the UART's bytes and
//   the DAC's output as they come;
// - a reset request from the core resets the chip at the next instruction
//   boundary;
// - a change of CCR's trap bits goes to the core at once, which makes its
//   instruction checks anew;
// - a model's interrupt line goes to the NVIC at once (Signal::Kind::Interrupt).
//
// Inputs from outside (a pin driven, an analog voltage, bytes on a UART's
// line) come through the chip's own methods, which settle what they moved.
//
// The peripheral windows and their sizes are listed once, in lpc1768.cpp; the
// CPU adapter finds each access's model from its address without a search.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chip/adc_model.h"
#include "chip/bus.h"
#include "chip/clock.h"
#include "chip/dac_model.h"
#include "chip/diagnostics.h"
#include "chip/exception_controller.h"
#include "chip/fault_model.h"
#include "chip/gpio_model.h"
#include "chip/nvic_model.h"
#include "chip/pincon_model.h"
#include "chip/pwm_model.h"
#include "chip/rit_model.h"
#include "chip/sc_model.h"
#include "chip/scb_model.h"
#include "chip/signal.h"
#include "chip/systick_model.h"
#include "chip/timer_model.h"
#include "chip/uart_model.h"
#include "chip/watchdog_model.h"
#include "cpu/cpu.h"

namespace vboard {

struct Lpc1768Options {
    bool status_skip = true;  // see Clock: polling a status bit skips ahead
    bool fast_forward = true;  // see Cpu: a poll loop's passes that change nothing are counted, not run
};

// What the board around the chip hears from it.
class Lpc1768Listener {
public:
    virtual void serial_byte(unsigned port, std::uint8_t byte, Cycles start) = 0;
    virtual void pin_level(unsigned port, unsigned pin, bool level, bool driven) = 0;
    // A PWM output drives port.pin high for `duty` of each period (0 to 1),
    // or (none) no longer drives it.
    virtual void pin_duty(unsigned port, unsigned pin, std::optional<double> duty) = 0;
    virtual void dac_output(std::optional<double> millivolts, Cycles when) = 0;
    // Before the models and the core go back to their reset state.
    virtual void chip_reset(ResetCause cause) = 0;

protected:
    ~Lpc1768Listener() = default;
};

// What the end of a run is to the firmware. Firm: something outside the chip
// changes then (an input is due), and no status skip carries the core past
// it. Pause: the caller only stops to look or to keep pace, and a status skip
// may run past it to the chip's own next event, so that where a run is cut
// never moves what the firmware sees (the core stops at the first block after
// the skip).
enum class RunEnd { Firm, Pause };

class Lpc1768 : private InstructionBoundary, private SignalSink {
public:
    Lpc1768(Lpc1768Options options, Lpc1768Listener& listener);
    ~Lpc1768();
    Lpc1768(const Lpc1768&) = delete;
    Lpc1768& operator=(const Lpc1768&) = delete;

    // Runs the core until `limit` or a stop (Cpu::run); one instruction (Cpu::step).
    Stop run(Cycles limit, RunEnd end = RunEnd::Firm);
    Stop step();
    // The last run only paused, and a status skip carried it past its limit:
    // it stopped later than a firm run to that limit would.
    bool skipped_past_limit() const { return skipped_past_limit_; }
    // A system reset: every model and the core to their reset state; RAM and
    // flash stay, time goes on. RSID records the cause.
    void reset(ResetCause cause = ResetCause::External);

    // The chip's state for a snapshot, between runs: the clock, every model
    // by name, the exceptions pending and active, the core and the RAMs.
    // Loading tells nothing to the listener: the board around the chip puts
    // back its own state. Throws StateError.
    void save(StateWriter& out) const;
    void load(StateReader& in);

    // Inputs from outside the chip, each in effect at once: the pin levels it
    // moved go to the listener and every model's next event is asked again.
    //
    // Port.pin driven high or low from outside, or let go (none).
    void drive_pin(unsigned port, unsigned pin, std::optional<bool> level);
    // The voltage on ADC input `channel`.
    void set_analog_input(unsigned channel, double volts);
    // The far end of UARTn's line sends `bytes`, after those it has not sent
    // yet (Uart::receive).
    void receive_serial(unsigned port, std::span<const std::uint8_t> bytes);

    // With the core stopped for good (a fault), the clock runs on from one
    // model's event to the next until the UARTs have sent what they hold, as
    // the chip sends it while a fault handler spins.
    void drain_transmitters();

    // A debugger's read of the peripheral register word at `address` (a
    // multiple of 4): its model brought up to now, then read through its
    // side-effect-free peek. Where no model's window is, or its model has no
    // such read, it says why instead.
    struct RegisterPeek {
        std::optional<std::uint32_t> value;  // 0 in a window's gaps between registers
        std::string why_not{};
    };
    RegisterPeek peek_register(std::uint32_t address);

    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    Bus& bus() { return bus_; }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    SystemControl& system_control() { return sc_; }
    PinConnect& pin_connect() { return pins_; }
    Uart& uart(unsigned index) { return index == 0 ? uart0_ : uart1_; }
    SysTick& systick() { return systick_; }
    Nvic& nvic() { return nvic_; }
    Gpio& gpio() { return gpio_; }
    const Gpio& gpio() const { return gpio_; }
    Adc& adc() { return adc_; }
    Dac& dac() { return dac_; }
    const Dac& dac() const { return dac_; }
    Timer& timer(unsigned index) { return timers_[index]; }
    Watchdog& watchdog() { return watchdog_; }
    Rit& rit() { return rit_; }
    Pwm& pwm() { return pwm_; }

private:
    static constexpr std::size_t kModels = 17;

    // InstructionBoundary
    void deliver_due() override;
    void after_access() override;
    void system_reset() override { reset(requested_reset_); }
    // SignalSink
    void on_signal(Peripheral& from, const Signal& s) override;

    void reschedule();  // asks every model
    // What an input from outside needs once it is in.
    void after_input();
    void take_earliest();
    // Passes on what the pins' signals of an access said.
    void pass_on_pins();

    Lpc1768Listener& listener_;
    Clock clock_;
    Diagnostics diagnostics_;
    SystemControl sc_;
    PinConnect pins_;
    SystemControlBlock scb_;
    Nvic nvic_;
    ExceptionController exceptions_;
    FaultModel faults_;
    Uart uart0_;
    Uart uart1_;
    SysTick systick_;
    Gpio gpio_;
    Adc adc_;
    Dac dac_;
    std::array<Timer, 4> timers_;
    Watchdog watchdog_;
    Rit rit_;
    Pwm pwm_;
    Bus bus_;
    std::array<Peripheral*, kModels> models_;
    std::array<Cycles, kModels> model_events_{};  // next_event() of each of models_
    bool skipped_past_limit_ = false;
    Cycles limit_ = kNever;
    Cycles firm_limit_ = kNever;  // limit_ when the run is firm: what bounds a status skip with the events
    ResetCause requested_reset_ = ResetCause::SystemRequest;  // the cause of the reset the core carries out
    std::uint32_t events_moved_ = 0;      // models whose next event moved, by slot
    bool all_events_moved_ = false;       // every model's next event may have moved
    bool pin_functions_changed_ = false;  // a pin's function or pull changed
    std::vector<Signal> pin_levels_;      // PinLevel and PinDuty signals not yet passed on
    Cpu cpu_;
};

}  // namespace vboard
