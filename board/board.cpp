#include "board.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "hex.h"
#include "chip/memory_map.h"

namespace vboard {

Board::Board(BoardOptions options)
    : options_(options),
      sc_(clock_, diagnostics_),
      scb_(diagnostics_),
      exceptions_(scb_),
      uart0_(0, clock_, diagnostics_, sc_, pins_,
             [this](unsigned port, std::uint8_t b, Cycles at) {
                 serial_.push_back({port, b, at, clock_.ns_at(at)});
                 emit({.kind = BoardEvent::Kind::Uart, .t_ns = clock_.ns_at(at), .port = port, .byte = b});
             }),
      uart1_(1, clock_, diagnostics_, sc_, pins_,
             [this](unsigned port, std::uint8_t b, Cycles at) {
                 serial_.push_back({port, b, at, clock_.ns_at(at)});
                 emit({.kind = BoardEvent::Kind::Uart, .t_ns = clock_.ns_at(at), .port = port, .byte = b});
             }),
      systick_(clock_, diagnostics_, exceptions_),
      gpio_(clock_, diagnostics_, pins_,
            [](unsigned, unsigned, bool, Cycles) {}),
      adc_(clock_, diagnostics_, sc_, pins_),
      dac_(clock_, diagnostics_, pins_,
           [this](std::optional<double> mv, Cycles at) {
               emit({.kind = BoardEvent::Kind::Dac, .t_ns = clock_.ns_at(at), .mv = mv});
           }),
      bus_(clock_),
      cpu_(clock_, bus_, exceptions_, *this) {
    clock_.set_skip_enabled(options_.status_skip);
    bus_.attach(map::kGpio, 0xA0, gpio_);
    bus_.attach(map::kUart0, 0x4000, uart0_);
    bus_.attach(map::kUart1, 0x4000, uart1_);
    bus_.attach(map::kPinConnect, 0x80, pins_);
    bus_.attach(map::kAdc, 0x4000, adc_);
    bus_.attach(map::kDac, 0x4000, dac_);
    bus_.attach(map::kSystemControl, 0x4000, sc_);
    bus_.attach(map::kSysTick, 0x10, systick_);
    bus_.attach(map::kScb, 0x90, scb_);
    bus_.set_unhandled_handler([this](const BusAccess& a) { on_unhandled(a); });
    scb_.connect(this);
    reschedule();
}

Board::~Board() = default;

void Board::load(const std::string& path) {
    auto image = std::make_unique<Image>(Image::read(path));
    if (image->format() == ImageFormat::Elf) {
        image->write_boot_checksum();
    } else if (const std::uint32_t sum = image->boot_checksum(); sum != 0) {
        throw LoadError(path + ": the first eight words of flash sum to " + hex(sum) +
                        ", not 0: the boot ROM would not start this image");
    }
    image_ = std::move(image);
    cpu_.load(*image_);
    cpu_.reset();
}

void Board::reset() {
    emit({.kind = BoardEvent::Kind::Reset, .t_ns = clock_.ns()});
    for (Peripheral* model : bus_.models()) model->reset();
    cpu_.reset();
    fault_reported_ = false;
    // Every pin is a GPIO input again: what the board around the chip sees.
    gpio_.pins_changed();
    dac_.pins_changed();
    update_leds(clock_.now());
    reschedule();
}

void Board::on_signal(Peripheral&, const Signal& s) {
    if (s.kind == Signal::Kind::ResetRequest) cpu_.request_reset();
}

void Board::reschedule() {
    const auto& models = bus_.models();
    model_events_.resize(models.size());
    for (std::size_t i = 0; i < models.size(); ++i) model_events_[i] = models[i]->next_event();
    take_earliest();
}

void Board::reschedule(std::size_t model) {
    // Keeps next_event_ the earliest of model_events_ without a full pass
    // unless the earliest event is the one that moved later.
    const Cycles before = model_events_[model];
    const Cycles after = bus_.models()[model]->next_event();
    model_events_[model] = after;
    if (after < next_event_) {
        next_event_ = after;
        clock_.set_horizon(std::min(next_event_, limit_));
    } else if (before == next_event_ && after != before) {
        take_earliest();
    }
}

void Board::take_earliest() {
    next_event_ = *std::min_element(model_events_.begin(), model_events_.end());
    clock_.set_horizon(std::min(next_event_, limit_));
}

void Board::deliver_due() {
    const auto& models = bus_.models();
    for (std::size_t i = 0; i < models.size(); ++i) {
        if (model_events_[i] > clock_.now()) continue;
        models[i]->sync();
        model_events_[i] = models[i]->next_event();
    }
    take_earliest();
}

void Board::after_access(std::uint32_t address, bool write) {
    const bool pins = address - map::kPinConnect < 0x80;
    if (write && pins) {
        dac_.pins_changed();
        gpio_.pins_changed();
    }
    if (write && (pins || address - map::kGpio < 0xA0)) update_leds(clock_.now());
    // The clock block's settings time the others, and the pins gate them.
    const int model = bus_.last_model();
    const bool others_may_change = model < 0 || bus_.models()[model] == &sc_ || pins;
    if (others_may_change) reschedule();
    else reschedule(static_cast<std::size_t>(model));
}

void Board::emit(BoardEvent e) {
    if (observer_) observer_(e);
}

void Board::on_unhandled(const BusAccess& a) {
    const std::uint32_t pc = cpu_.block_pc();
    const std::string what = std::string(a.write ? "write" : "read") + " of " +
                             std::to_string(a.width) + " bytes at " + hex(a.address);
    diagnostics_.warn_once(what, "bus: no register answers the " + what + " from " + describe(pc));
    if (options_.strict) cpu_.raise_fault("unhandled-access", what + " that no register answers");
}

void Board::update_leds(Cycles at) {
    for (unsigned i = 0; i < kLedCount; ++i) {
        const bool on = led(i + 1);
        if (on == leds_[i]) continue;
        leds_[i] = on;
        emit({.kind = BoardEvent::Kind::Led, .t_ns = clock_.ns_at(at), .led = i + 1, .on = on});
    }
}

RunEnd Board::finish(Stop stop) {
    limit_ = kNever;
    reschedule();
    if (stop == Stop::Fault) {
        if (!fault_reported_ && cpu_.fault()) {
            fault_reported_ = true;
            emit({.kind = BoardEvent::Kind::Fault, .t_ns = clock_.ns(),
                  .fault_kind = cpu_.fault()->kind, .pc = cpu_.fault()->pc});
        }
        return RunEnd::Fault;
    }
    if (stop == Stop::Breakpoint) return RunEnd::Breakpoint;
    if (stop == Stop::Watchpoint) return RunEnd::Watchpoint;
    return stop == Stop::Halted ? RunEnd::Halted : RunEnd::Done;
}

RunEnd Board::run_until(Cycles t) {
    if (!image_) throw std::logic_error("no image loaded");
    limit_ = t;
    reschedule();
    return finish(cpu_.run(t));
}

RunEnd Board::run_for_ns(std::uint64_t ns) { return run_until_ns(clock_.ns() + ns); }

RunEnd Board::run_until_ns(std::uint64_t ns) {
    // The cycle that reaches `ns` is known only at the core clock of the
    // moment; when the firmware speeds the clock up on the way, go again.
    RunEnd end = RunEnd::Done;
    while (end == RunEnd::Done && clock_.ns() < ns) end = run_until(clock_.cycle_at_ns(ns));
    return end;
}

RunEnd Board::run_to(std::string_view function, Cycles budget) {
    const std::uint32_t entry = symbol(function).address;
    const bool debugger_has_it = cpu_.has_breakpoint(entry);
    cpu_.add_breakpoint(entry);
    const RunEnd end = run_until(clock_.now() + budget);
    if (!debugger_has_it) cpu_.remove_breakpoint(entry);
    return end;
}

RunEnd Board::step() {
    if (!image_) throw std::logic_error("no image loaded");
    reschedule();
    return finish(cpu_.step());
}

bool Board::read_memory(std::uint32_t address, std::span<std::uint8_t> out) const {
    return cpu_.read_memory(address, out.data(), out.size());
}

bool Board::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return cpu_.patch_memory(address, bytes.data(), bytes.size());
}

CallResult Board::call(std::string_view function, std::vector<std::uint32_t> args, Cycles budget) {
    CallResult result;
    const auto target = image_ ? image_->symbols().find(function) : std::nullopt;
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
    constexpr CoreReg kSaved[] = {CoreReg::R0, CoreReg::R1, CoreReg::R2,  CoreReg::R3,
                                  CoreReg::R4, CoreReg::R5, CoreReg::R6,  CoreReg::R7,
                                  CoreReg::R8, CoreReg::R9, CoreReg::R10, CoreReg::R11,
                                  CoreReg::R12, CoreReg::SP, CoreReg::LR, CoreReg::PC,
                                  CoreReg::XPSR};
    std::uint32_t saved[std::size(kSaved)];
    for (std::size_t i = 0; i < std::size(kSaved); ++i) saved[i] = cpu_.reg(kSaved[i]);

    static constexpr CoreReg kArgs[] = {CoreReg::R0, CoreReg::R1, CoreReg::R2, CoreReg::R3};
    for (std::size_t i = 0; i < args.size(); ++i) cpu_.set_reg(kArgs[i], args[i]);
    cpu_.set_reg(CoreReg::SP, (saved[13] - 64) & ~7u);
    cpu_.set_reg(CoreReg::LR, map::kReturnTrap | 1);
    cpu_.set_reg(CoreReg::PC, target->address);

    const Cycles start = clock_.now();
    limit_ = start + budget;
    reschedule();
    const Stop stop = cpu_.run(limit_);
    result.cycles = clock_.now() - start;
    if (stop == Stop::Returned) {
        result.ok = true;
        result.value = cpu_.reg(CoreReg::R0);
    } else if (stop == Stop::Fault) {
        result.error = describe_fault();
        finish(stop);
        return result;
    } else {
        result.error = std::string(function) + " did not return within " + std::to_string(budget) +
                       " cycles";
    }
    for (std::size_t i = 0; i < std::size(kSaved); ++i) cpu_.set_reg(kSaved[i], saved[i]);
    finish(stop);
    return result;
}

Symbol Board::symbol(std::string_view name) const {
    const auto s = image_ ? image_->symbols().find(name) : std::nullopt;
    if (!s) throw std::out_of_range("no symbol " + std::string(name) + " in the image");
    return *s;
}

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

void Board::set_key(bool down) {
    if (down == key_down_) return;
    key_down_ = down;
    // Pressed, the key shorts the pin to ground; released, the pull-up holds it.
    gpio_.drive(kKeyPin.first, kKeyPin.second, down ? std::optional<bool>(false) : std::nullopt);
    emit({.kind = BoardEvent::Kind::Key, .t_ns = clock_.ns(), .down = down});
    reschedule();
}

void Board::set_adc_volts(double volts) {
    adc_volts_ = volts;
    adc_.set_volts(kAdcChannel, volts);
    reschedule();
}

void Board::serial_receive(unsigned port, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) uart(port).receive(b);
    reschedule();
}

std::string Board::serial_text(unsigned port) const {
    std::string out;
    for (const SerialByte& b : serial_)
        if (b.port == port) out.push_back(static_cast<char>(b.byte));
    return out;
}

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
    return f ? f->kind + " at " + describe(f->pc) + ": " + f->detail : std::string();
}

std::string Board::describe(std::uint32_t pc) const {
    std::string s = hex(pc);
    if (image_) s += " (" + image_->symbols().describe(pc) + ")";
    return s;
}

}  // namespace vboard
