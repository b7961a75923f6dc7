/*
 * Joins the peripheral models, the bus, the exception logic and the CPU core on one clock, and
 * works out how far time may run before a model needs attention. Models report changes through
 * on_signal(), which mostly just marks them; after_access() and deliver_due() then pass pin
 * changes to the listener and bring next_event_ up to date. The clock's horizon follows from
 * next_event_ and the limits of run(). New code that changes a model from outside must end in
 * after_input() or reschedule(), or the horizon goes stale.
 */
#include "lpc1768.h"

#include <algorithm>
#include <bit>

#include "chip/block_map.h"
#include "chip/memory_map.h"
#include "hex.h"

namespace vboard {

Lpc1768::Lpc1768(Lpc1768Options options, Lpc1768Listener& listener)
    : listener_(listener),
      sc_(clock_, diagnostics_),
      scb_(diagnostics_),
      nvic_(diagnostics_),
      exceptions_(scb_, nvic_),
      faults_(scb_, exceptions_),
      uart0_(0, clock_, diagnostics_, sc_, pins_,
             [this](unsigned port, std::uint8_t b, Cycles at) { listener_.serial_byte(port, b, at); }),
      uart1_(1, clock_, diagnostics_, sc_, pins_,
             [this](unsigned port, std::uint8_t b, Cycles at) { listener_.serial_byte(port, b, at); }),
      systick_(clock_, diagnostics_, exceptions_),
      gpio_(diagnostics_, pins_),
      adc_(clock_, diagnostics_, sc_, pins_),
      dac_(clock_, diagnostics_, pins_,
           [this](std::optional<double> mv, Cycles at) { listener_.dac_output(mv, at); }),
      timers_{Timer(0, clock_, diagnostics_, sc_), Timer(1, clock_, diagnostics_, sc_),
              Timer(2, clock_, diagnostics_, sc_), Timer(3, clock_, diagnostics_, sc_)},
      watchdog_(clock_, diagnostics_, sc_),
      rit_(clock_, diagnostics_, sc_),
      pwm_(clock_, diagnostics_, sc_, pins_),
      // Every register window, once: the bus routes to it, and the CPU
      // adapter maps it to its model.
      bus_(clock_, {{map::kGpio, 0xA0, &gpio_},
                    {map::kUart0, 0x4000, &uart0_},
                    {map::kUart1, 0x4000, &uart1_},
                    {map::kPwm1, 0x4000, &pwm_},
                    {map::kPinConnect, 0x80, &pins_},
                    {map::kAdc, 0x4000, &adc_},
                    {map::kDac, 0x4000, &dac_},
                    {map::kWatchdog, 0x4000, &watchdog_},
                    {map::kTimer0, 0x4000, &timers_[0]},
                    {map::kTimer1, 0x4000, &timers_[1]},
                    {map::kTimer2, 0x4000, &timers_[2]},
                    {map::kTimer3, 0x4000, &timers_[3]},
                    {map::kRit, 0x4000, &rit_},
                    {map::kSystemControl, 0x4000, &sc_},
                    {map::kSysTick, 0x10, &systick_},
                    {map::kScb, 0x90, &scb_},
                    {Nvic::kBase, Nvic::kWindowSize, &nvic_}}),
      models_{&gpio_, &uart0_, &uart1_, &pins_, &adc_, &dac_, &sc_, &systick_, &scb_, &nvic_,
              &timers_[0], &timers_[1], &timers_[2], &timers_[3], &watchdog_, &rit_, &pwm_},
      cpu_(clock_, bus_, exceptions_, faults_, *this) {
    static_assert(kModels <= 32, "one bit of events_moved_ for each model");
    pin_levels_.reserve(32);
    clock_.set_skip_enabled(options.status_skip);
    cpu_.set_fast_forward(options.fast_forward);
    keep_next_events(events_moved_, signals_pending_);
    keep_interrupt_lines(nvic_);
    // A model's slot is its index in models_ and model_events_ and its bit in events_moved_, so
    // all three must agree.
    for (unsigned slot = 0; slot < kModels; ++slot) models_[slot]->connect(this, slot);
    reschedule();
}

Lpc1768::~Lpc1768() = default;

Stop Lpc1768::run(Cycles limit, RunEnd end) {
    limit_ = limit;
    // Any other end leaves the firm limit at kNever, so the limit enters only the second bound of
    // the clock's horizon.
    firm_limit_ = end == RunEnd::Firm ? limit : kNever;
    const Cycles start = clock_.now();
    reschedule();
    const Stop stop = cpu_.run(limit);
    // The comparison with start leaves out a skip made before this run, whose mark the clock may
    // still hold.
    skipped_past_limit_ = end == RunEnd::Pause && clock_.skipped_to() > start && clock_.skipped_to() > limit;
    // Lifted so that a later step() or drain_transmitters() is not held to this run's limit; the
    // horizon follows only with the reschedule below.
    limit_ = firm_limit_ = kNever;
    reschedule();
    return stop;
}

Stop Lpc1768::step() {
    reschedule();
    return cpu_.step();
}

void Lpc1768::reset(ResetCause cause) {
    listener_.chip_reset(cause);
    for (Peripheral* model : models_) model->reset();
    // Comes after the loop, since sc_ is one of the models just reset.
    sc_.record_reset(cause);
    cpu_.reset();
    // Every pin is a GPIO input again: what the board around the chip sees.
    pin_functions_changed_ = true;
    pass_on_pins();
    reschedule();
}

// load() names the same sections in the same order, so a change here needs one there. The event
// times are not saved, because load() works them out again from the models.
void Lpc1768::save(StateWriter& out) const {
    out.section("clock", [this](StateWriter& w) { clock_.save(w); });
    for (const Peripheral* model : models_)
        out.section(model->name(), [model](StateWriter& w) { model->save(w); });
    out.section("exceptions", [this](StateWriter& w) { exceptions_.save(w); });
    out.section("core", [this](StateWriter& w) { cpu_.save_state(w); });
}

void Lpc1768::load(StateReader& in) {
    in.section("clock", [this](StateReader& r) { clock_.load(r); });
    for (Peripheral* model : models_) in.section(model->name(), [model](StateReader& r) { model->load(r); });
    in.section("exceptions", [this](StateReader& r) { exceptions_.load(r); });
    in.section("core", [this](StateReader& r) { cpu_.load_state(r); });
    // Nothing of what loading moved is news to anyone.
    pin_levels_.clear();
    pin_functions_changed_ = false;
    events_moved_ = 0;
    all_events_moved_ = false;
    signals_pending_ = false;
    reschedule();
}

void Lpc1768::drive_pin(unsigned port, unsigned pin, std::optional<bool> level) {
    gpio_.drive(port, pin, level);
    after_input();
}

void Lpc1768::set_analog_input(unsigned channel, double volts) {
    adc_.set_volts(channel, volts);
    after_input();
}

void Lpc1768::receive_serial(unsigned port, std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) uart(port).receive(b);
    after_input();
}

// Moves time without running the CPU, from event to event, until both UARTs are idle; if they
// already are, the clock stays put. Each step relies on deliver_due() to renew next_event_.
void Lpc1768::drain_transmitters() {
    reschedule();
    while (uart0_.transmitting() || uart1_.transmitting()) {
        clock_.advance_to(next_event_);
        deliver_due();
    }
}

Lpc1768::RegisterPeek Lpc1768::peek_register(std::uint32_t address) {
    // Windows inside others (SysTick, the SCB in the NVIC's) are the smaller.
    const Bus::Route* route = nullptr;
    // One comparison tests both ends of a window, as an address below the base wraps to a huge
    // difference.
    for (const Bus::Route& r : bus_.routes())
        if (address - r.base < r.size && (!route || r.size < route->size)) route = &r;
    if (!route) {
        // Tells a block that the chip has but no model covers from an address where there is none.
        const ChipBlock* block = block_at(address);
        if (!block) return {std::nullopt, "no peripheral block at " + hex(address)};
        return {std::nullopt, std::string(block->name) + " (" + hex(block->base) + ") is not modelled"};
    }
    const std::uint32_t offset = address - route->base;
    Peripheral& model = *route->model;
    if (!model.peekable(offset))
        return {std::nullopt, std::string(model.name()) + " has no read without side effects at " + hex(address)};
    model.sync();  // what it would have done by now anyway
    // The sync may have raised signals; they are dealt with now, before the value is read.
    if (signals_pending_) after_access();
    return {model.peek(offset).value_or(0)};
}

void Lpc1768::after_input() {
    pass_on_pins();
    reschedule();
}

void Lpc1768::pass_on_pins() {
    // The flag is cleared first, so a change signalled during these calls is kept for the next
    // pass; pin levels they signal still go out in the loop below.
    if (std::exchange(pin_functions_changed_, false)) {
        dac_.pins_changed();
        gpio_.pins_changed();
        pwm_.pins_changed();
    }
    for (const Signal& s : pin_levels_) {
        if (s.kind == Signal::Kind::PinDuty)
            listener_.pin_duty(s.port, s.pin, s.driven ? std::optional(s.duty) : std::nullopt);
        else listener_.pin_level(s.port, s.pin, s.level, s.driven);
    }
    pin_levels_.clear();
}

// Pin changes are queued and event times only marked, so neither the listener nor next_event() is
// called from here while the signalling model is still at work. Resets, traps and interrupt lines
// go straight to the CPU or the NVIC.
void Lpc1768::on_signal(Peripheral& from, const Signal& s) {
    switch (s.kind) {
        case Signal::Kind::NextEvent: next_event_moved(from.slot()); break;
        case Signal::Kind::ClockRate:
            pwm_.clock_changed();  // PCLKSEL or PCONP may have moved its counting
            // A new rate can move any model's next event, so all of them are asked again.
            all_events_moved_ = true;
            signals_pending_ = true;
            break;
        case Signal::Kind::PinFunction:
            pin_functions_changed_ = true;
            all_events_moved_ = true;
            signals_pending_ = true;
            break;
        case Signal::Kind::PinLevel:
        case Signal::Kind::PinDuty:
            pin_levels_.push_back(s);
            signals_pending_ = true;
            break;
        case Signal::Kind::ResetRequest:
            requested_reset_ = s.cause;
            cpu_.request_reset();
            signals_pending_ = true;
            break;
        case Signal::Kind::CoreTraps:
            cpu_.update_traps();
            signals_pending_ = true;
            break;
        case Signal::Kind::Interrupt:
            nvic_.set_line(s.irq, s.level);
            signals_pending_ = true;
            break;
    }
}

void Lpc1768::after_access() {
    // Cleared before the work, so that a signal raised by it is not lost.
    signals_pending_ = false;
    if (pin_functions_changed_ || !pin_levels_.empty()) pass_on_pins();
    if (all_events_moved_) {
        all_events_moved_ = false;
        events_moved_ = 0;
        return reschedule();
    }
    // Keeps next_event_ the earliest of model_events_ without a full pass
    // unless the earliest event is one that moved later.
    bool earliest_moved_later = false;
    // Each turn drops the lowest set bit: 0b10100 visits slots 2 and 4.
    for (std::uint32_t moved = std::exchange(events_moved_, 0); moved; moved &= moved - 1) {
        const unsigned slot = std::countr_zero(moved);
        const Cycles before = model_events_[slot];
        const Cycles after = models_[slot]->next_event();
        model_events_[slot] = after;
        if (after < next_event_) {
            next_event_ = after;
            clock_.set_horizon(std::min(next_event_, firm_limit_), std::min(next_event_, limit_));
        } else if (before == next_event_ && after != before) {
            // With events at 100, 200 and 300, moving 300 to 150 needs only the comparison above,
            // but moving 100 to 250 leaves the new earliest unknown, so all are compared again.
            earliest_moved_later = true;
        }
    }
    if (earliest_moved_later) take_earliest();
}

void Lpc1768::reschedule() {
    for (unsigned slot = 0; slot < kModels; ++slot) model_events_[slot] = models_[slot]->next_event();
    take_earliest();
}

void Lpc1768::take_earliest() {
    Cycles earliest = kNever;
    // Unrolled, the pass is a load, a compare and a move a model (there are
    // at most 32).
#pragma GCC unroll 32
    for (const Cycles event : model_events_) earliest = std::min(earliest, event);
    next_event_ = earliest;
    // With the next event at 1000 and a limit of 600, a firm run sets both bounds to 600; any
    // other end sets 1000 and 600.
    clock_.set_horizon(std::min(next_event_, firm_limit_), std::min(next_event_, limit_));
}

// model_events_ must be current on entry, as only models whose noted time has come are synced.
void Lpc1768::deliver_due() {
    for (unsigned slot = 0; slot < kModels; ++slot) {
        if (model_events_[slot] > clock_.now()) continue;
        models_[slot]->sync();
        model_events_[slot] = models_[slot]->next_event();
    }
    if (signals_pending_) {
        signals_pending_ = false;
        pass_on_pins();
        // Read after pass_on_pins(), whose calls into the models can mark all events as moved.
        const bool all = std::exchange(all_events_moved_, false);
        for (unsigned slot = 0; slot < kModels; ++slot)
            if (all || (events_moved_ >> slot & 1)) model_events_[slot] = models_[slot]->next_event();
        events_moved_ = 0;
    }
    take_earliest();
}

}  // namespace vboard
