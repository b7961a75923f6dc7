// The virtual evaluation board: an LPC1768 running a firmware image, and what
// sits around the chip on the board.
//
// Around the chip: eight LEDs on P1.28, P1.29, P1.31 and P2.2 to P2.6 (lit
// while the pin is high), the push-button on P1.20 (the pin's pull-up holds it
// high; pressed, it shorts the pin to ground), the analog input on AD0.2
// (P0.25), in volts against the 3.3 V reference, and the DAC output on AOUT
// (P0.26).
//
// The chip (lpc1768.h) tells the board what its pins do: the LEDs follow GPIO's
// level signals, or while PWM1 drives their pin its duty (an LED's
// brightness), the serial capture UART's bytes, AOUT the DAC's output.
//
// This is also the test interface: load an image, run for virtual time, read
// and write the image's variables by name, call its functions by name, set the
// inputs and read the serial capture and the pins. Everything runs in virtual
// time; nothing here reads the wall clock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lpc1768.h"
#include "image/image.h"
#include "semihosting.h"

namespace vboard {

struct BoardOptions {
    bool strict = false;       // an access no model handles is a bus fault
    bool status_skip = true;   // see Clock: polling a status bit skips ahead
    bool fast_forward = true;  // see Cpu: a poll loop's passes that change nothing are counted, not run
    // Every byte the UARTs send kept for serial() and serial_text(), as
    // tests read them: 24 bytes a byte, for the whole run. A run of the
    // program hears them as events instead and keeps none.
    bool keep_serial = true;
    bool exception_events = false;  // each exception entry and return as a board event
    // Serves the firmware's semihosting calls (semihosting.h); without it,
    // `bkpt 0xab` is the DEBUGEVT HardFault of any BKPT.
    std::optional<SemihostingOptions> semihosting{};
};

struct SerialByte {
    unsigned port;
    std::uint8_t byte;
    Cycles start;        // the frame's start bit
    std::uint64_t t_ns;  // the same, in virtual time since reset
};

struct BoardEvent {
    enum class Kind { Uart, Led, Key, Dac, Fault, Reset, Adc, Exception, Semihosting };
    Kind kind;
    std::uint64_t t_ns;
    unsigned port = 0;             // Uart
    std::uint8_t byte = 0;         // Uart
    unsigned led = 0;              // Led, 1 to 8
    bool on = false;               // Led: lit, or driven by PWM with a duty above 0
    std::optional<double> duty{};  // Led: the share of each period PWM lights it (0 to 1)
    bool down = false;             // Key
    std::optional<double> mv{};    // Dac; none while AOUT is not selected
    FaultReport fault{};           // Fault
    std::string function{};        // Fault: where fault.pc is (Board::where)
    std::string handler{};         // Fault: the function it ended in, or "lockup"
    double volts = 0;              // Adc: the analog input AD0.2, when it changes
    ResetCause cause = ResetCause::External;  // Reset: the reset input, SYSRESETREQ, the watchdog
    // Exception (with BoardOptions::exception_events): `exception` entered
    // (`entry`) or returned from, with `exc_return`; `pc` the return address
    // its frame holds, or the instruction it returned to; tail-chained: from
    // one handler into the next, nothing unstacked.
    unsigned exception = 0;
    bool entry = false;
    std::uint32_t exc_return = 0;
    std::uint32_t pc = 0;
    bool tail_chained = false;
    // Semihosting: the `call` ("SYS_WRITE0") and what it wrote to the
    // console (`text`), or why it was refused (`refused`, with the warning),
    // or the status the firmware exited with (`exit_status`).
    std::string call{};
    std::string text{};
    std::string refused{};
    std::optional<int> exit_status{};
};

struct CallResult {
    bool ok = false;
    std::uint32_t value = 0;   // r0 on return
    Cycles cycles = 0;         // from the call to its return
    std::string error;         // why not ok
};

// Every change of the board's signals, for a waveform: the chip's pin
// levels, each frame on a UART's TXD with its bit timing, the analog input
// and the DAC output.
class WaveformObserver {
public:
    virtual void pin_level(unsigned port, unsigned pin, bool level, Cycles when) = 0;
    virtual void frame_sent(unsigned port, const Uart::FrameShape& frame, Cycles start) = 0;
    virtual void analog_input(double volts, Cycles when) = 0;
    virtual void analog_output(std::optional<double> millivolts, Cycles when) = 0;

protected:
    ~WaveformObserver() = default;
};

// Told of what moves the board, in order, by a history that re-executes the
// run (the GDB stub's reverse debugging): the limit of each run and each
// step, and a change from outside (an input, a reset, a debugger's write)
// before it is made.
class RunJournal {
public:
    virtual void run_begins(Cycles limit, RunEnd end) = 0;
    virtual void run_ended(Stop end) = 0;
    virtual void step_begins() = 0;
    virtual void step_ended(Stop end) = 0;
    virtual void before_outside_change() = 0;

protected:
    ~RunJournal() = default;
};

class Board : private Lpc1768Listener, private ExceptionObserver, private SemihostingMemory,
              private SemihostingListener {
public:
    static constexpr unsigned kLedCount = 8;
    static constexpr unsigned kAdcChannel = 2;
    // The analog input's range: AD0.2 reads 0 V to VREFP, 3.3 V on this board.
    static constexpr double kMaxInputVolts = 3.3;

    explicit Board(BoardOptions options = {});
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Loads an ELF, .bin or .hex image (see Image) and resets the core. An
    // ELF gets its boot checksum in word 7, as flash tools write it; a .bin
    // or .hex without one is refused, as the boot ROM would not start it.
    // Throws LoadError.
    void load(const std::string& path) { load(read_image(path)); }
    // The same from an image read once for every board that loads it; a
    // board that ran the same flash before on this thread leaves what the
    // engine translated of it (Cpu::load).
    void load(std::shared_ptr<const FlashImage> image);
    // Reads and checks an image as load() does. Throws LoadError.
    static std::shared_ptr<const FlashImage> read_image(const std::string& path);
    const Image& image() const { return image_->image; }

    // A system reset, as AIRCR.SYSRESETREQ or the reset pin gives one: every
    // peripheral and the core back to their reset state, SP and PC from the
    // vector table; RAM, flash, breakpoints and the inputs stay, and virtual
    // time goes on. Shown as a reset event.
    void reset();

    // The whole board's state, between runs, for a snapshot: the chip
    // (lpc1768.h), the inputs around it (the key, the analog input), the
    // LEDs, and flash where it differs from the image (a debugger may have
    // written it). Loading needs the same image loaded; it emits no event,
    // and what the test interface kept of the serial bytes stays as it is.
    // Throws StateError.
    void save(StateWriter& out) const;
    void load(StateReader& in);

    // Running, in virtual time: each run ends as the core stopped
    // (Stop::Limit when it ran the whole time). A run that only pauses
    // (RunEnd::Pause, lpc1768.h) may end a little past its time.
    Stop run_until(Cycles t, RunEnd end = RunEnd::Firm);
    Stop run_for_ns(std::uint64_t ns);
    // Runs until `ns` of virtual time since reset have passed.
    Stop run_until_ns(std::uint64_t ns, RunEnd end = RunEnd::Firm);
    // The run is over, however it ended (its time up, a signal, a quit, the
    // end of a scenario): a core still inside a fault handler, however that
    // handler spins, ends it as that fault (Stop::Fault), reported as every
    // fault is. Otherwise `end` as it was.
    Stop end_run(Stop end);
    // Runs until `function` is entered (Stop::Breakpoint), at most `budget`
    // cycles.
    Stop run_to(std::string_view function, Cycles budget);
    // Calls `function` with up to four arguments from the present state and
    // runs until it returns, within `budget` cycles; then the core goes on
    // where it was. Interrupts keep coming meanwhile.
    CallResult call(std::string_view function, std::vector<std::uint32_t> args, Cycles budget);

    // Debugging: the core stops between instructions, and a debugger reads
    // and writes its registers (cpu()) and memory there.
    Stop step();  // one instruction, or the entry of a due exception (Cpu::step)
    void add_breakpoint(std::uint32_t address) { cpu_.add_breakpoint(address); }
    void remove_breakpoint(std::uint32_t address) { cpu_.remove_breakpoint(address); }
    // RAM only, four at a time (Cpu::add_watchpoint); Stop::Watchpoint.
    bool add_watchpoint(const Watchpoint& w) { return cpu_.add_watchpoint(w); }
    void remove_watchpoint(const Watchpoint& w) { cpu_.remove_watchpoint(w); }
    const std::optional<WatchHit>& watch_hit() const { return cpu_.watch_hit(); }
    // The run under way or the next one ends with Stop::Halted.
    void request_halt() { cpu_.request_halt(); }
    // While a debugger is attached, a BKPT halts the core before it
    // (Stop::Breakpoint), but for a semihosting call when they are served.
    void set_debugger_attached(bool attached) { cpu_.set_debugger_attached(attached); }
    // Flash, the RAMs and the boot ROM. False for a range that reaches into
    // unmapped space or a peripheral window: reading a register through the
    // engine would have the firmware's side effects.
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // The peripheral registers there, a word at a time as each model's
    // side-effect-free peek gives them (Lpc1768::peek_register): no FIFO
    // popped, no flag cleared. On failure, what stood in the way.
    std::optional<std::string> peek_registers(std::uint32_t address, std::span<std::uint8_t> out);

    // The image's variables, by name.
    Symbol symbol(std::string_view name) const;  // throws std::out_of_range
    std::vector<std::uint8_t> read_bytes(std::string_view name) const;
    std::uint32_t read_u32(std::string_view name, std::uint32_t offset = 0) const;
    void write_u32(std::string_view name, std::uint32_t value, std::uint32_t offset = 0);
    void write_bytes(std::string_view name, const std::vector<std::uint8_t>& bytes,
                     std::uint32_t offset = 0);

    // Inputs.
    void set_key(bool down);
    bool key_down() const { return key_down_; }
    void set_adc_volts(double volts);
    double adc_volts() const { return adc_volts_; }
    // The far end of UARTn's line sends `bytes`, after those it has not sent
    // yet (Uart::receive); uart(n).receive_pending() counts those.
    void serial_receive(unsigned port, std::span<const std::uint8_t> bytes);
    // Where the semihosting console's input comes from: up to `max` bytes
    // a call, empty at its end. By default there is none.
    void set_semihosting_input(std::function<std::string(std::size_t max)> input) {
        semihosting_input_ = std::move(input);
    }

    // Outputs. The serial bytes only with BoardOptions::keep_serial.
    const std::vector<SerialByte>& serial() const { return serial_; }
    std::string serial_text(unsigned port = 0) const;  // the bytes, raw
    bool led(unsigned n) const;                         // 1 to 8
    // LED n's brightness while PWM drives its pin: the share of each period
    // it is lit; none while it is not driven by PWM.
    std::optional<double> led_duty(unsigned n) const { return duties_.at(n - 1); }
    const std::array<std::optional<double>, kLedCount>& led_duties() const { return duties_; }
    std::array<bool, kLedCount> leds() const;
    bool pin(unsigned port, unsigned pin) const { return gpio_.level(port, pin); }
    std::optional<double> dac_mv() const { return dac_.output_mv(); }
    const std::optional<FaultReport>& fault() const { return cpu_.fault(); }
    // The status the firmware exited with through semihosting (a run then
    // ends with Stop::Exited), once it has.
    std::optional<int> exit_status() const;
    // For the fault, if any: "usagefault (UNALIGNED FORCED) at 0x000001a4
    // (AdcInit+0x8), address 0x10000001: ...; ended in HardFault_Handler".
    std::string describe_fault() const;
    // Where the run ended: the handler's function, or "lockup".
    std::string fault_handler() const;
    std::string describe(std::uint32_t pc) const;  // "0x000001a4 (AdcInit+0x8)"
    // "AdcInit+0x8"; where no function holds `pc`, the memory it is in:
    // "flash, in no function", "RAM, in no function", "the boot ROM", "a
    // peripheral", "the private peripheral bus" or "no memory".
    std::string where(std::uint32_t pc) const;

    void set_event_observer(std::function<void(const BoardEvent&)> f) { observer_ = std::move(f); }
    void set_access_observer(Bus::Handler h);
    // Each one added is told of every block of code (a profile, coverage);
    // with one the core calls it directly, with none it pays one test a block.
    void add_block_observer(BlockObserver* observer);
    void remove_block_observer(BlockObserver* observer);
    // With one, PWM1's outputs report each edge as a pin level, for a waveform.
    void set_waveform_observer(WaveformObserver* observer);
    // One journal at a time; none by default.
    void set_journal(RunJournal* journal) { journal_ = journal; }
    // Quiet, the board re-executes what it has run already: no observer
    // (events, waveforms, accesses, blocks) is told, no serial byte kept, and
    // the journal hears nothing.
    void set_quiet(bool quiet);

    Lpc1768& chip() { return chip_; }
    Clock& clock() { return clock_; }
    const Clock& clock() const { return clock_; }
    std::uint64_t ns() const { return clock_.ns(); }
    Diagnostics& diagnostics() { return chip_.diagnostics(); }
    Cpu& cpu() { return cpu_; }
    const Cpu& cpu() const { return cpu_; }
    SystemControl& system_control() { return chip_.system_control(); }
    Uart& uart(unsigned index) { return chip_.uart(index); }
    SysTick& systick() { return chip_.systick(); }
    Gpio& gpio() { return gpio_; }
    Adc& adc() { return chip_.adc(); }
    Dac& dac() { return dac_; }

    static constexpr std::array<std::pair<unsigned, unsigned>, kLedCount> kLedPins{
        {{1, 28}, {1, 29}, {1, 31}, {2, 2}, {2, 3}, {2, 4}, {2, 5}, {2, 6}}};
    static constexpr std::pair<unsigned, unsigned> kKeyPin{1, 20};

private:
    // Lpc1768Listener
    void serial_byte(unsigned port, std::uint8_t byte, Cycles start) override;
    void pin_level(unsigned port, unsigned pin, bool level, bool driven) override;
    void pin_duty(unsigned port, unsigned pin, std::optional<double> duty) override;
    void dac_output(std::optional<double> millivolts, Cycles when) override;
    void chip_reset(ResetCause cause) override;
    // ExceptionObserver
    void exception_entered(unsigned exception, std::uint32_t return_address, std::uint32_t exc_return,
                           bool tail_chained) override;
    void exception_returned(unsigned exception, std::uint32_t exc_return, std::uint32_t to,
                            bool tail_chained) override;

    // SemihostingMemory
    bool read(std::uint32_t address, std::span<std::uint8_t> out) const override;
    bool write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    // SemihostingListener: each as a board event
    void console_output(std::string_view call, std::string_view text) override;
    std::string console_input(std::size_t max) override;
    void call_refused(std::string_view call, std::string_view what, std::uint32_t pc) override;
    void exited(std::string_view call, int status) override;

    static std::string region_of(std::uint32_t address);
    // Two observers or more are told through this.
    struct BlockObservers final : BlockObserver {
        std::vector<BlockObserver*> all;
        void block_begins(std::uint32_t address, std::uint32_t size, Cycles now) override {
            for (BlockObserver* o : all) o->block_begins(address, size, now);
        }
    };

    void emit(BoardEvent e);
    void on_unhandled(const BusAccess& a);
    std::uint32_t address_of(std::string_view name, std::uint32_t offset, std::size_t size) const;
    // A run's or a step's end: a fault is reported once, as a board event,
    // and the UARTs then send what they hold.
    Stop finish(Stop stop);

    BoardOptions options_;
    Lpc1768 chip_;
    Clock& clock_;
    Cpu& cpu_;
    Gpio& gpio_;
    Dac& dac_;

    std::shared_ptr<const FlashImage> image_;
    std::vector<SerialByte> serial_;
    std::function<void(const BoardEvent&)> observer_;
    WaveformObserver* waveform_ = nullptr;
    Bus::Handler access_observer_;
    BlockObservers block_observers_;
    RunJournal* journal_ = nullptr;
    bool quiet_ = false;
    std::unique_ptr<Semihosting> semihosting_;
    std::function<std::string(std::size_t)> semihosting_input_;
    bool key_down_ = false;
    double adc_volts_ = 0.0;
    bool fault_reported_ = false;
    std::array<bool, kLedCount> leds_{};  // lit: driven high by the chip
    std::array<std::optional<double>, kLedCount> duties_{};  // driven by PWM
};

}  // namespace vboard
