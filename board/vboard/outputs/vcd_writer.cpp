/*
 * Collects signal changes by time step and writes them out as a Value Change Dump. The observer
 * calls turn their times into steps and put the changes into held_; flush and finish first add the
 * clock's new segments, then let write_until empty held_ in step order. written_ and written_step_
 * mirror what the file says so far, which is how repeated values and times are left out. position
 * folds the held changes into those values without altering the writer.
 */
#include "vboard/outputs/vcd_writer.h"

#include <algorithm>
#include <iterator>

namespace vboard::cli {

namespace {

// Changes older than this before the present are written: a frame's start
// bit comes at most a block late.
constexpr std::uint64_t kHoldNs = 10'000'000;

struct Declared {
    const char* name;
    bool real;
};
// Indexed by Signal, so the order must be the enumeration's; `real` decides both the declared type
// and the form of each value.
constexpr Declared kSignals[] = {
    {"LED1", false}, {"LED2", false}, {"LED3", false}, {"LED4", false}, {"LED5", false},
    {"LED6", false}, {"LED7", false}, {"LED8", false}, {"KEY", false},  {"TXD0", false},
    {"TXD1", false}, {"AD0_2", true}, {"AOUT", true},  {"CCLK", true},
};

// One letter per signal.
char code(unsigned signal) { return static_cast<char>('a' + signal); }

// Ten significant digits keep a value such as 1.650390625 V whole.
std::string real_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

}  // namespace

VcdWriter::VcdWriter(std::FILE* out, const Board& board, const std::optional<Position>& from)
    : out_(out), clock_(board.clock()) {
    std::fprintf(out_, "$version vboard $end\n$timescale %llu ns $end\n$scope module board $end\n",
                 static_cast<unsigned long long>(kTimescaleNs));
    for (unsigned i = 0; i < kCount; ++i)
        std::fprintf(out_, "$var %s %c %s $end\n", kSignals[i].real ? "real 64" : "wire 1", code(i),
                     kSignals[i].name);
    std::fprintf(out_, "$upscope $end\n$enddefinitions $end\n");

    for (unsigned i = 0; i < Board::kLedCount; ++i)
        written_[kLed1 + i] = board.pin(Board::kLedPins[i].first, Board::kLedPins[i].second);
    written_[kKey] = board.pin(Board::kKeyPin.first, Board::kKeyPin.second);
    // No level is read for these lines: they start idle, and a frame under way comes only from
    // `from`.
    written_[kTxd0] = written_[kTxd1] = 1;
    written_[kAdc] = board.adc_volts();
    written_[kAout] = board.dac_mv().value_or(0) / 1000;
    written_[kCclk] = clock_.core_hz();
    // core_hz() has given the present rate, so the segments up to now count as seen and
    // follow_clock reports only later ones.
    clock_segments_seen_ = clock_.segments().size();
    written_step_ = clock_.ns() / kTimescaleNs;
    // Must come before $dumpvars, which prints written_: the saved values replace those read from
    // the board.
    if (from) {
        std::copy(from->values.begin(), from->values.end(), written_);
        for (const auto& [step, signal, value] : from->ahead) held_[step].emplace_back(static_cast<Signal>(signal), value);
    }
    std::fprintf(out_, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(written_step_));
    for (unsigned i = 0; i < kCount; ++i) write_value(static_cast<Signal>(i), written_[i]);
    std::fprintf(out_, "$end\n");
}

VcdWriter::Position VcdWriter::position() const {
    const std::uint64_t now_step = clock_.ns() / kTimescaleNs;
    Position p;
    std::copy(std::begin(written_), std::end(written_), p.values.begin());
    // Steps are visited in ascending order, so the last change up to now wins. At 12345 ns the
    // present step is 123: a change at 123 becomes the value, one at 124 goes into `ahead`.
    auto note = [&](std::uint64_t step, unsigned signal, double value) {
        if (step <= now_step)
            p.values[signal] = value;
        else
            p.ahead.emplace_back(step, signal, value);
    };
    for (const auto& [step, changes] : held_)
        for (const auto& [signal, value] : changes) note(step, signal, value);
    // Segments follow_clock has not taken yet are not in held_; they are rounded here as change()
    // does it.
    const auto& segments = clock_.segments();
    for (std::size_t i = clock_segments_seen_; i < segments.size(); ++i)
        note((segments[i].start_ns + kTimescaleNs / 2) / kTimescaleNs, kCclk, segments[i].hz);
    return p;
}

// Rounds to the nearest step: 12349 ns goes to step 123, 12350 ns to 124.
void VcdWriter::change(std::uint64_t t_ns, Signal signal, double value) {
    held_[(t_ns + kTimescaleNs / 2) / kTimescaleNs].emplace_back(signal, value);
}

void VcdWriter::pin_level(unsigned port, unsigned pin, bool level, Cycles when) {
    const std::pair<unsigned, unsigned> at{port, pin};
    for (unsigned i = 0; i < Board::kLedCount; ++i)
        if (Board::kLedPins[i] == at) change(clock_.ns_at(when), static_cast<Signal>(kLed1 + i), level);
    if (Board::kKeyPin == at) change(clock_.ns_at(when), kKey, level);
}

// Queues the whole frame at its start. Each bit's time is counted from the start, so rounding does
// not add up: with 1000 cycles a bit at 10 MHz, bit 2 comes 200000 ns in. The clock rate is the
// one at the call.
void VcdWriter::frame_sent(unsigned port, const Uart::FrameShape& frame, Cycles start) {
    const Signal line = port == 0 ? kTxd0 : kTxd1;
    const double start_ns = static_cast<double>(clock_.ns_at(start));
    const double bit_ns = frame.bit_cycles * 1e9 / clock_.core_hz();
    for (std::size_t i = 0; i < frame.bits.size(); ++i)
        change(static_cast<std::uint64_t>(start_ns + i * bit_ns), line, frame.bits[i]);
    change(static_cast<std::uint64_t>(start_ns + frame.bits.size() * bit_ns), line, 1);  // stop bits
}

void VcdWriter::analog_input(double volts, Cycles when) { change(clock_.ns_at(when), kAdc, volts); }

void VcdWriter::analog_output(std::optional<double> millivolts, Cycles when) {
    change(clock_.ns_at(when), kAout, millivolts.value_or(0) / 1000);
}

// The counter outlives the call, so a segment becomes a change only once.
void VcdWriter::follow_clock() {
    const auto& segments = clock_.segments();
    for (; clock_segments_seen_ < segments.size(); ++clock_segments_seen_) {
        const auto& s = segments[clock_segments_seen_];
        change(s.start_ns, kCclk, s.hz);
    }
}

void VcdWriter::flush(std::uint64_t now_ns) {
    follow_clock();
    // The test keeps the unsigned subtraction from wrapping early in the run. At 25 ms, steps up
    // to 150000 are written.
    if (now_ns > kHoldNs) write_until((now_ns - kHoldNs) / kTimescaleNs);
    std::fflush(out_);
}

void VcdWriter::finish(std::uint64_t end_ns) {
    follow_clock();
    // This also writes changes beyond end_ns, so the closing time is printed only if it is later
    // than the last one written.
    write_until(UINT64_MAX);
    const std::uint64_t end_step = end_ns / kTimescaleNs;
    if (end_step > written_step_) std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(end_step));
    std::fflush(out_);
}

void VcdWriter::write_until(std::uint64_t step) {
    while (!held_.empty() && held_.begin()->first <= step) {
        auto node = held_.extract(held_.begin());
        // A change that comes after its step was written joins the last step written.
        const std::uint64_t at = std::max(node.key(), written_step_);
        // Left unset on purpose: an entry counts only where `touched` is true. Later changes in a
        // step overwrite earlier ones.
        double last[kCount];
        bool touched[kCount] = {};
        for (const auto& [signal, value] : node.mapped()) {
            last[signal] = value;
            touched[signal] = true;
        }
        bool stamped = false;
        for (unsigned i = 0; i < kCount; ++i) {
            // A signal that changed and came back within the step equals written_ and prints
            // nothing.
            if (!touched[i] || last[i] == written_[i]) continue;
            if (!stamped && at != written_step_) std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(at));
            stamped = true;
            written_[i] = last[i];
            write_value(static_cast<Signal>(i), last[i]);
        }
        // Moves only when a value was printed, so it stays the last time in the file.
        if (stamped) written_step_ = at;
    }
}

void VcdWriter::write_value(Signal signal, double value) {
    if (kSignals[signal].real)
        std::fprintf(out_, "r%s %c\n", real_text(value).c_str(), code(signal));
    else
        std::fprintf(out_, "%c%c\n", value != 0 ? '1' : '0', code(signal));
}

}  // namespace vboard::cli
