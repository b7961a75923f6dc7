/*
 * Links the simulated chip to its surroundings and to the tests and tools that drive it. Control
 * goes down through run_until(), step() and call() into the chip; what happens there comes back as
 * listener calls, which update the LED and serial state and leave through emit() as events. The
 * ends of runs and steps pass through finish(), which reports a fault once until the next chip
 * reset. The flag quiet_ silences observers and journal while the board's state still follows the
 * chip. Running, saving and restoring need a loaded image, and inputs such as set_key() tell the
 * journal before they act.
 */
#include "board.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "hex.h"
#include "chip/block_map.h"
#include "chip/memory_map.h"

namespace vboard {

// The references are bound to parts inside chip_, so chip_ has to be declared before them in the
// class: members are initialised in the order of declaration, whatever the order of this list.
Board::Board(BoardOptions options)
    : options_(options),
      chip_(Lpc1768Options{.status_skip = options.status_skip, .fast_forward = options.fast_forward}, *this),
      clock_(chip_.clock()),
      cpu_(chip_.cpu()),
      gpio_(chip_.gpio()),
      dac_(chip_.dac()) {
    // The handler holds `this`, as the chip does through its listener, so a Board must stay where
    // it was built; the deleted copy operations see to that.
    chip_.bus().set_unhandled_handler([this](const BusAccess& a) { on_unhandled(a); });
    if (options.exception_events) cpu_.set_exception_observer(this);
    if (options.semihosting) {
        // The casts are needed here: the listener bases are private, so the conversion to them is
        // allowed inside Board but not inside std::make_unique.
        semihosting_ = std::make_unique<Semihosting>(*options.semihosting, static_cast<SemihostingMemory&>(*this), clock_,
                                                     static_cast<SemihostingListener&>(*this));
        cpu_.set_semihosting(semihosting_.get());
    }
}

Board::~Board() = default;

// A single observer is installed directly, which saves the loop on every block; from the second
// on, the core calls block_observers_, which passes each block on in the order of adding. While
// quiet only the list changes, and set_quiet(false) installs the result.
void Board::add_block_observer(BlockObserver* observer) {
    block_observers_.all.push_back(observer);
    if (!quiet_) cpu_.set_block_observer(block_observers_.all.size() == 1 ? observer : &block_observers_);
}

// Erases every entry equal to `observer`, so one that was added twice is gone after one call.
// Going from two to one puts the remaining observer back in direct contact with the core; at none
// the core gets a null pointer.
void Board::remove_block_observer(BlockObserver* observer) {
    std::erase(block_observers_.all, observer);
    const std::size_t n = block_observers_.all.size();
    if (!quiet_) cpu_.set_block_observer(n == 0 ? nullptr : n == 1 ? block_observers_.all[0] : &block_observers_);
}

// The handler is kept even while quiet, so that set_quiet(false) has it to install.
void Board::set_access_observer(Bus::Handler h) {
    access_observer_ = std::move(h);
    if (!quiet_) chip_.bus().set_observer(access_observer_);
}

// Accesses and blocks are silenced by taking their observers off the bus and the core, and
// restored from access_observer_ and block_observers_. The other outputs test quiet_ at each call
// instead.
void Board::set_quiet(bool quiet) {
    quiet_ = quiet;
    chip_.bus().set_observer(quiet ? Bus::Handler() : access_observer_);
    const std::size_t n = block_observers_.all.size();
    cpu_.set_block_observer(quiet || n == 0 ? nullptr : n == 1 ? block_observers_.all[0] : &block_observers_);
}

// An ELF gets its checksum written; other formats must already carry it. The sum is of 32-bit
// words and wraps: if words 0 to 6 add up to 0x10008000, word 7 has to be 0xEFFF8000 for a total
// of 0. The result is const and shared, so several boards can load one image.
std::shared_ptr<const FlashImage> Board::read_image(const std::string& path) {
    Image image = Image::read(path);
    if (image.format() == ImageFormat::Elf) {
        image.write_boot_checksum();
    } else if (const std::uint32_t sum = image.boot_checksum(); sum != 0) {
        throw LoadError(path + ": the first eight words of flash sum to " + hex(sum) +
                        ", not 0: the boot ROM would not start this image");
    }
    return std::make_shared<const FlashImage>(std::move(image));
}

// image_ is set first, because the heap information comes from its symbols and the later symbol
// lookups and snapshots use it. The reset follows the load so that the core starts from the new
// image.
void Board::load(std::shared_ptr<const FlashImage> image) {
    image_ = std::move(image);
    if (semihosting_) semihosting_->set_heap_info(heap_info(image_->image.symbols()));
    cpu_.load(image_);
    cpu_.reset();
}

// The journal hears of the reset while the old state still stands. The event is sent by
// chip_reset(), the chip's callback, and not here, so resets that the firmware or the watchdog
// causes take the same path.
void Board::reset() {
    if (journal_ && !quiet_) journal_->before_outside_change();
    chip_.reset();
}

std::optional<int> Board::exit_status() const {
    return semihosting_ ? semihosting_->exit_status() : std::nullopt;
}

bool Board::read(std::uint32_t address, std::span<std::uint8_t> out) const {
    return cpu_.read_memory(address, out.data(), out.size());
}

// The semihosting service writes through this for the firmware's own calls. Unlike write_memory()
// it tells the journal nothing, as this is no change from outside.
bool Board::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return cpu_.write_memory(address, bytes.data(), bytes.size());
}

void Board::console_output(std::string_view call, std::string_view text) {
    emit({.kind = BoardEvent::Kind::Semihosting, .t_ns = clock_.ns(), .call = std::string(call),
          .text = std::string(text)});
}

// Calling an empty std::function would throw, so without an input source the answer is an empty
// string, which the firmware's call takes as the end of input.
std::string Board::console_input(std::size_t max) {
    return semihosting_input_ ? semihosting_input_(max) : std::string();
}

// The whole message is also the key of the warning, so the same refusal from another instruction
// is warned of separately. The event is sent each time, warned of before or not.
void Board::call_refused(std::string_view call, std::string_view what, std::uint32_t pc) {
    const std::string message = "semihosting: " + std::string(call) + " from " + describe(pc) + ": " + std::string(what);
    chip_.diagnostics().warn_once(message, message);
    emit({.kind = BoardEvent::Kind::Semihosting, .t_ns = clock_.ns(), .call = std::string(call),
          .refused = std::string(what)});
}

void Board::exited(std::string_view call, int status) {
    emit({.kind = BoardEvent::Kind::Semihosting, .t_ns = clock_.ns(), .call = std::string(call),
          .exit_status = status});
}

namespace {
// Flash goes into a snapshot by the pages that differ from the image.
constexpr std::uint32_t kFlashPage = 1024;
}  // namespace

// Sections and the fields within them must stay in the order in which load(StateReader&) reads
// them. Only pages that differ are stored, each with its offset: one changed byte at 0x1234 stores
// the 1024 bytes from 0x1000.
void Board::save(StateWriter& out) const {
    if (!image_) throw std::logic_error("no image loaded");
    out.section("chip", [this](StateWriter& w) { chip_.save(w); });
    out.section("board", [this](StateWriter& w) { w(key_down_, adc_volts_, fault_reported_, leds_, duties_); });
    out.section("flash", [this](StateWriter& w) {
        const std::vector<std::uint8_t>& image = image_->flash;
        std::vector<std::uint8_t> now(map::kFlashSize);
        cpu_.read_memory(map::kFlashBase, now.data(), now.size());
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> pages;
        for (std::uint32_t at = 0; at < map::kFlashSize; at += kFlashPage)
            if (!std::equal(now.begin() + at, now.begin() + at + kFlashPage, image.begin() + at))
                pages.push_back({at, {now.begin() + at, now.begin() + at + kFlashPage}});
        w(std::uint64_t{pages.size()});
        for (const auto& [at, bytes] : pages) w(at, bytes);
    });
}

// Starts from the image's flash and lays the stored pages over it, so a page missing from the
// snapshot goes back to the image's content, even if this board had changed it since.
void Board::load(StateReader& in) {
    if (!image_) throw std::logic_error("no image loaded");
    in.section("chip", [this](StateReader& r) { chip_.load(r); });
    in.section("board", [this](StateReader& r) { r(key_down_, adc_volts_, fault_reported_, leds_, duties_); });
    in.section("flash", [this](StateReader& r) {
        std::vector<std::uint8_t> flash = image_->flash;
        std::uint64_t count = 0;
        r(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint32_t at = 0;
            std::vector<std::uint8_t> bytes;
            r(at, bytes);
            // These checks keep the copy below within `flash`: the offset has to be a page
            // boundary inside it, and the page has to be complete. An offset of 0x1200 is refused,
            // 0x1400 is accepted.
            if (at % kFlashPage != 0 || at >= map::kFlashSize || bytes.size() != kFlashPage)
                throw StateError("a page of flash at " + hex(at) + " that this chip does not have");
            std::copy(bytes.begin(), bytes.end(), flash.begin() + at);
        }
        // The core dropped what it had translated as it loaded.
        cpu_.write_memory(map::kFlashBase, flash.data(), flash.size());
    });
}

// Clearing fault_reported_ lets finish() report the next fault; without it a firmware that faults
// again after a reset would do so unreported.
void Board::chip_reset(ResetCause cause) {
    emit({.kind = BoardEvent::Kind::Reset, .t_ns = clock_.ns(), .cause = cause});
    fault_reported_ = false;
}

// Times come from `start`, the frame's start bit, and not from the clock at the moment of the
// call, so the record, the waveform and the event agree on when the byte was sent.
void Board::serial_byte(unsigned port, std::uint8_t byte, Cycles start) {
    if (quiet_) return;
    if (options_.keep_serial) serial_.push_back({port, byte, start, clock_.ns_at(start)});
    if (waveform_) waveform_->frame_sent(port, chip_.uart(port).frame_shape(byte), start);
    emit({.kind = BoardEvent::Kind::Uart, .t_ns = clock_.ns_at(start), .port = port, .byte = byte});
}

void Board::set_waveform_observer(WaveformObserver* observer) {
    waveform_ = observer;
    chip_.pwm().set_edge_signals(observer != nullptr);
}

// The waveform gets the level of any pin, LED or not. leds_ remembers what was last shown, so an
// event is sent only when an LED changes. This state is kept up while quiet too, since only the
// sending is suppressed.
void Board::pin_level(unsigned port, unsigned pin, bool level, bool driven) {
    if (waveform_ && !quiet_) waveform_->pin_level(port, pin, level, clock_.now());
    // An LED lights only when its pin drives it: the pull-up of an input pin
    // is far too weak to light one. While PWM drives it, its duty counts.
    for (unsigned i = 0; i < kLedCount; ++i) {
        if (kLedPins[i] != std::pair{port, pin} || duties_[i]) continue;
        const bool on = level && driven;
        if (on == leds_[i]) return;
        leds_[i] = on;
        emit({.kind = BoardEvent::Kind::Led, .t_ns = clock_.ns(), .led = i + 1, .on = on});
        return;
    }
}

// No duty means that PWM has released the pin. The LED then falls back to what GPIO drives: a duty
// of 0.25 shows it lit, and a release onto a low output shows it dark. A duty of 0 counts as
// driven by PWM but not lit. Comparing the optionals drops repeated reports, including a second
// release.
void Board::pin_duty(unsigned port, unsigned pin, std::optional<double> duty) {
    for (unsigned i = 0; i < kLedCount; ++i) {
        if (kLedPins[i] != std::pair{port, pin}) continue;
        if (duty == duties_[i]) return;
        duties_[i] = duty;
        // Let go, the pin is GPIO's again.
        const bool level = gpio_.level(port, pin);
        // Edges seen while PWM had the pin may have left the waveform at another level, so the
        // release records GPIO's level explicitly.
        if (!duty && waveform_ && !quiet_) waveform_->pin_level(port, pin, level, clock_.now());
        leds_[i] = duty ? *duty > 0 : level && gpio_.is_output(port, pin);
        emit({.kind = BoardEvent::Kind::Led, .t_ns = clock_.ns(), .led = i + 1, .on = leds_[i], .duty = duty});
        return;
    }
}

void Board::dac_output(std::optional<double> mv, Cycles at) {
    if (waveform_ && !quiet_) waveform_->analog_output(mv, at);
    emit({.kind = BoardEvent::Kind::Dac, .t_ns = clock_.ns_at(at), .mv = mv});
}

// The observer gets a reference to this function's own copy, valid only during the call; an
// observer that wants to keep the event has to copy it.
void Board::emit(BoardEvent e) {
    if (observer_ && !quiet_) observer_(e);
}

void Board::exception_entered(unsigned exception, std::uint32_t return_address, std::uint32_t exc_return,
                              bool tail_chained) {
    emit({.kind = BoardEvent::Kind::Exception, .t_ns = clock_.ns(), .exception = exception, .entry = true,
          .exc_return = exc_return, .pc = return_address, .tail_chained = tail_chained});
}

void Board::exception_returned(unsigned exception, std::uint32_t exc_return, std::uint32_t to,
                               bool tail_chained) {
    emit({.kind = BoardEvent::Kind::Exception, .t_ns = clock_.ns(), .exception = exception, .entry = false,
          .exc_return = exc_return, .pc = to, .tail_chained = tail_chained});
}

// Each pass peeks one aligned word and takes its bytes from the lowest up. Four bytes from an
// address ending in 1 take bytes 1 to 3 of the first word and byte 0 of the next. On failure the
// bytes before the refused word have already been written to `out`.
std::optional<std::string> Board::peek_registers(std::uint32_t address, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size();) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i), word = at & ~3u;
        const Lpc1768::RegisterPeek peek = chip_.peek_register(word);
        if (!peek.value) return peek.why_not;
        for (std::uint32_t byte = at - word; byte < 4 && i < out.size(); ++byte, ++i)
            out[i] = static_cast<std::uint8_t>(*peek.value >> (8 * byte));
    }
    return std::nullopt;
}

// The warning's key is direction, width and address without the instruction, so a loop or a second
// function making the same access adds no further warning. A bus fault under `strict` is raised
// every time, though.
void Board::on_unhandled(const BusAccess& a) {
    const std::uint32_t pc = cpu_.accessing_instruction(a.address, a.write);
    const std::string what = std::string(a.write ? "write" : "read") + " of " +
                             std::to_string(a.width) + " bytes at " + hex(a.address);
    const ChipBlock* block = block_at(a.address);
    // An address inside a modelled block can still reach here, when the block has no such
    // register; it then gets the second message.
    if (block && !modelled(*block, chip_.bus().routes())) {
        const std::string name = std::string(block->name) + " (" + hex(block->base) + ")";
        chip_.diagnostics().warn_once(what, name + " is not modelled: " + what + " from " + describe(pc));
        if (options_.strict) cpu_.raise_bus_fault(a.address, a.write, what + " in " + name + ", not modelled");
        return;
    }
    chip_.diagnostics().warn_once(what, "bus: no register answers the " + what + " from " + describe(pc));
    if (options_.strict) cpu_.raise_bus_fault(a.address, a.write, what + " that no register answers");
}

// A core that has faulted can end several runs with Stop::Fault, hence the flag. The event goes
// out before the transmitters are drained, so the bytes still held by the UARTs follow the fault
// report.
Stop Board::finish(Stop stop) {
    if (stop == Stop::Fault && !fault_reported_ && cpu_.fault()) {
        fault_reported_ = true;
        const FaultReport& f = *cpu_.fault();
        emit({.kind = BoardEvent::Kind::Fault, .t_ns = clock_.ns(), .fault = f,
              .function = where(f.pc), .handler = fault_handler()});
        chip_.drain_transmitters();
    }
    return stop;
}

// Faults and exits are already final and pass unchanged. For the rest the core is asked whether it
// sits in a fault handler; if so, finish() reports the fault as though the run had stopped on it.
Stop Board::end_run(Stop end) {
    if (end == Stop::Fault || end == Stop::Exited || !image_ || !cpu_.end_in_fault_handler()) return end;
    return finish(Stop::Fault);
}

Stop Board::run_until(Cycles t, RunEnd kind) {
    if (!image_) throw std::logic_error("no image loaded");
    // Taken once, so that run_ended() goes to the journal that got run_begins(), even if a
    // callback changes journal_ or quiet_ during the run.
    RunJournal* const journal = quiet_ ? nullptr : journal_;
    if (journal) journal->run_begins(t, kind);
    const Stop end = finish(chip_.run(t, kind));
    if (journal) journal->run_ended(end);
    return end;
}

Stop Board::run_for_ns(std::uint64_t ns) { return run_until_ns(clock_.ns() + ns); }

// With 1 ms to go at 4 MHz the first limit is 4000 cycles ahead. If the firmware switches to 100
// MHz after 2000 of them, the other 2000 take 20 us and the run stops at 0.52 ms; the next pass
// works out the rest at the new clock. Any stop other than Limit ends the loop.
Stop Board::run_until_ns(std::uint64_t ns, RunEnd kind) {
    // The cycle that reaches `ns` is known only at the core clock of the
    // moment; when the firmware speeds the clock up on the way, go again.
    Stop end = Stop::Limit;
    while (end == Stop::Limit && clock_.ns() < ns) end = run_until(clock_.cycle_at_ns(ns), kind);
    return end;
}

// An unknown name throws from symbol() before a breakpoint is set. One that was already at the
// entry is left in place afterwards, as it belongs to the debugger.
Stop Board::run_to(std::string_view function, Cycles budget) {
    const std::uint32_t entry = symbol(function).address;
    const bool debugger_has_it = cpu_.has_breakpoint(entry);
    cpu_.add_breakpoint(entry);
    const Stop end = run_until(clock_.now() + budget);
    if (!debugger_has_it) cpu_.remove_breakpoint(entry);
    return end;
}

Stop Board::step() {
    if (!image_) throw std::logic_error("no image loaded");
    RunJournal* const journal = quiet_ ? nullptr : journal_;
    if (journal) journal->step_begins();
    const Stop end = finish(chip_.step());
    if (journal) journal->step_ended(end);
    return end;
}

bool Board::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
    return cpu_.read_memory(address, out.data(), out.size());
}

// For changes made from outside the firmware: the journal is told first, and the bytes go through
// patch_memory() and not the write_memory() that the variable accessors use.
bool Board::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    if (journal_ && !quiet_) journal_->before_outside_change();
    return cpu_.patch_memory(address, bytes.data(), bytes.size());
}

// Borrows the core: saves the registers, sets up a call by the ARM convention, runs, and puts the
// registers back. Changes the function makes to memory and peripherals stay, and so does the time
// it took. What can be refused is refused before a register is touched.
CallResult Board::call(std::string_view function, std::vector<std::uint32_t> args, Cycles budget) {
    CallResult result;
    const auto target = image_ ? image_->image.symbols().find(function) : std::nullopt;
    if (!target || !target->is_function) {
        result.error = "no function " + std::string(function) + " in the image";
        return result;
    }
    if (args.size() > 4) {
        result.error = "at most four arguments are passed in registers";
        return result;
    }
    if (cpu_.fault()) {
        result.error = "the firmware has faulted: " + cpu_.fault()->detail;
        return result;
    }
    std::uint32_t saved[kThreadRegisterCount];
    for (std::size_t i = 0; i < kThreadRegisterCount; ++i) saved[i] = cpu_.reg(kCoreRegisters[i].reg);

    static constexpr CoreReg kArgs[] = {CoreReg::R0, CoreReg::R1, CoreReg::R2, CoreReg::R3};
    for (std::size_t i = 0; i < args.size(); ++i) cpu_.set_reg(kArgs[i], args[i]);
    // Leaves 64 bytes below the interrupted code's stack pointer and rounds down to the 8-byte
    // alignment that the calling convention asks for: 0x10007FFC becomes 0x10007FBC, then
    // 0x10007FB8.
    cpu_.set_reg(CoreReg::SP, (saved[index_of(CoreReg::SP)] - 64) & ~7u);
    // The function returns to the trap address, which ends the run with Stop::Returned. Bit 0 has
    // to be set because a Cortex-M return takes the Thumb state from it.
    cpu_.set_reg(CoreReg::LR, map::kReturnTrap | 1);
    cpu_.set_reg(CoreReg::PC, target->address);

    const Cycles start = clock_.now();
    const Stop stop = chip_.run(start + budget);
    result.cycles = clock_.now() - start;
    if (stop == Stop::Returned) {
        result.ok = true;
        // r0 has to be read here, before the saved registers overwrite it.
        result.value = cpu_.reg(CoreReg::R0);
    } else if (stop == Stop::Fault) {
        // After a fault the registers are not restored: the core stays as the fault left it, for
        // the report and for a debugger.
        result.error = describe_fault();
        finish(stop);
        return result;
    } else {
        result.error = std::string(function) + " did not return within " + std::to_string(budget) +
                       " cycles";
    }
    for (std::size_t i = 0; i < kThreadRegisterCount; ++i) cpu_.set_reg(kCoreRegisters[i].reg, saved[i]);
    finish(stop);
    return result;
}

Symbol Board::symbol(std::string_view name) const {
    const auto s = image_ ? image_->image.symbols().find(name) : std::nullopt;
    if (!s) throw std::out_of_range("no symbol " + std::string(name) + " in the image");
    return *s;
}

// Allows at least four bytes whatever size the symbol has, so that labels without a size and small
// variables can be accessed as a word. A 2-byte variable takes a word at offset 0 but not at 1; a
// 16-byte array takes one at offset 12 but not at 13.
std::uint32_t Board::address_of(std::string_view name, std::uint32_t offset, std::size_t size) const {
    const Symbol s = symbol(name);
    if (offset + size > std::max<std::uint32_t>(s.size, 4))
        throw std::out_of_range(std::string(name) + " is " + std::to_string(s.size) + " bytes long");
    return s.address + offset;
}

std::vector<std::uint8_t> Board::read_bytes(std::string_view name) const {
    const Symbol s = symbol(name);
    std::vector<std::uint8_t> bytes(s.size);
    if (!cpu_.read_memory(s.address, bytes.data(), bytes.size()))
        throw std::out_of_range("cannot read " + std::string(name));
    return bytes;
}

std::uint32_t Board::read_u32(std::string_view name, std::uint32_t offset) const {
    std::uint32_t v = 0;
    if (!cpu_.read_memory(address_of(name, offset, 4), &v, 4))
        throw std::out_of_range("cannot read " + std::string(name));
    return v;
}

void Board::write_u32(std::string_view name, std::uint32_t value, std::uint32_t offset) {
    if (!cpu_.write_memory(address_of(name, offset, 4), &value, 4))
        throw std::out_of_range("cannot write " + std::string(name));
}

void Board::write_bytes(std::string_view name, const std::vector<std::uint8_t>& bytes,
                        std::uint32_t offset) {
    if (!cpu_.write_memory(address_of(name, offset, bytes.size()), bytes.data(), bytes.size()))
        throw std::out_of_range("cannot write " + std::string(name));
}

// Setting the key to its present state does nothing, not even in the journal. The journal comes
// before key_down_ changes, because save() writes that field and a snapshot taken there has to
// hold the old value.
void Board::set_key(bool down) {
    if (down == key_down_) return;
    if (journal_ && !quiet_) journal_->before_outside_change();
    key_down_ = down;
    // Pressed, the key shorts the pin to ground; released, the pull-up holds it.
    chip_.drive_pin(kKeyPin.first, kKeyPin.second, down ? std::optional<bool>(false) : std::nullopt);
    emit({.kind = BoardEvent::Kind::Key, .t_ns = clock_.ns(), .down = down});
}

// Only the event depends on a change, so it is decided before adc_volts_ is overwritten. The
// journal, the waveform and the chip are told of each call, even with the same voltage.
void Board::set_adc_volts(double volts) {
    if (journal_ && !quiet_) journal_->before_outside_change();
    if (volts != adc_volts_) emit({.kind = BoardEvent::Kind::Adc, .t_ns = clock_.ns(), .volts = volts});
    adc_volts_ = volts;
    if (waveform_ && !quiet_) waveform_->analog_input(volts, clock_.now());
    chip_.set_analog_input(kAdcChannel, volts);
}

void Board::serial_receive(unsigned port, std::span<const std::uint8_t> bytes) {
    if (journal_ && !quiet_) journal_->before_outside_change();
    chip_.receive_serial(port, bytes);
}

// Picks one port's bytes out of the common record, in the order they were reported. With
// keep_serial off the record stays empty, and so does this.
std::string Board::serial_text(unsigned port) const {
    std::string out;
    for (const SerialByte& b : serial_)
        if (b.port == port) out.push_back(static_cast<char>(b.byte));
    return out;
}

// Asks GPIO at the time of the call and leaves out PWM, unlike leds_, which follows both. The
// range check comes first because n - 1 would wrap for 0.
bool Board::led(unsigned n) const {
    if (n < 1 || n > kLedCount) throw std::out_of_range("LEDs are numbered 1 to 8");
    // An LED lights only when its pin drives it: the pull-up of an input pin
    // is far too weak to light one.
    const auto [port, pin] = kLedPins[n - 1];
    return gpio_.is_output(port, pin) && gpio_.level(port, pin);
}

std::array<bool, Board::kLedCount> Board::leds() const {
    std::array<bool, kLedCount> out{};
    for (unsigned i = 0; i < kLedCount; ++i) out[i] = led(i + 1);
    return out;
}

std::string Board::describe_fault() const {
    const auto& f = cpu_.fault();
    if (!f) return std::string();
    std::string s = f->kind;
    if (!f->bits.empty()) {
        s += " (";
        for (std::size_t i = 0; i < f->bits.size(); ++i) s += (i ? " " : "") + f->bits[i];
        s += ")";
    }
    s += " at " + describe(f->pc);
    if (f->address) s += ", address " + hex(*f->address);
    s += ": " + f->detail;
    if (f->from) s += ", reached from " + describe(*f->from);
    // The main stack goes without saying; a thread on PSP is said.
    if (f->process_stack) s += ", in thread mode on the process stack (psp " + hex(f->sp) + ")";
    // Empty when no handler is known to have ended the fault; the text then stops before this
    // part. Lockup has its own wording, since "lockup" is no function to have ended in.
    const std::string end = fault_handler();
    if (!end.empty()) s += f->lockup ? "; lockup" : "; ended in " + end;
    return s;
}

// Lockup is tested first and wins over a known handler address. An address that lies in no known
// function is given in hex.
std::string Board::fault_handler() const {
    const auto& f = cpu_.fault();
    if (!f) return std::string();
    if (f->lockup) return "lockup";
    if (!f->handler_pc) return std::string();
    const Symbol* s = image_ ? image_->image.symbols().function_at(*f->handler_pc) : nullptr;
    return s ? s->name : hex(*f->handler_pc);
}

std::string Board::describe(std::uint32_t pc) const {
    return hex(pc) + " (" + where(pc) + ")";
}

std::string Board::where(std::uint32_t pc) const {
    const std::string function = image_ ? image_->image.symbols().describe(pc) : std::string();
    return function.empty() ? region_of(pc) : function;
}

std::string Board::region_of(std::uint32_t address) {
    // The unsigned subtraction tests both bounds at once: an address below `base` wraps to a large
    // number and fails. With a base of 0x10000000, 0x0FFFFFFF gives 0xFFFFFFFF.
    const auto in = [address](std::uint32_t base, std::uint32_t size) { return address - base < size; };
    if (in(map::kFlashBase, map::kFlashSize)) return "flash, in no function";
    if (in(map::kRamBase, map::kRamSize) || in(map::kAhbRamBase, map::kAhbRamSize)) return "RAM, in no function";
    if (in(map::kBootRomBase, map::kBootRomSize)) return "the boot ROM";
    if (in(map::kGpioWindow, map::kGpioWindowSize) || in(map::kApb0Window, map::kApb0WindowSize) ||
        in(map::kApb1Window, map::kApb1WindowSize) || in(map::kAhbWindow, map::kAhbWindowSize))
        return "a peripheral";
    if (in(map::kPpbWindow, map::kPpbWindowSize)) return "the private peripheral bus";
    return "no memory";
}

}  // namespace vboard
