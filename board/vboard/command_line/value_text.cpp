#include "vboard/command_line/value_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "board.h"

namespace vboard::cli {

namespace {

struct Unit {
    std::string_view suffix;
    std::uint64_t ns;
};
// The decimal units, as durations are shown; longest suffixes first, so that
// "ms" is not read as "m" followed by "s".
constexpr std::array<Unit, 4> kUnits{{{"ms", 1'000'000}, {"us", 1'000}, {"ns", 1}, {"s", 1'000'000'000}}};
// And the long ones a time may be written in too ("1h", "59min"). A bare "m"
// is none: it could be minutes or milliseconds.
constexpr std::array<Unit, 2> kLongUnits{{{"min", 60'000'000'000}, {"h", 3'600'000'000'000}}};

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The unit `text` ends in, if any.
const Unit* unit_of(std::string_view text) {
    for (const Unit& u : kLongUnits)
        if (text.ends_with(u.suffix)) return &u;
    for (const Unit& u : kUnits)
        if (text.ends_with(u.suffix)) return &u;
    return nullptr;
}

}  // namespace

std::uint64_t parse_time_ns(std::string_view text) {
    std::string_view number = text;
    std::uint64_t scale = kUnits.back().ns;  // a bare number is seconds
    if (const Unit* unit = unit_of(number)) {
        number.remove_suffix(unit->suffix.size());
        scale = unit->ns;
    }
    if (number.ends_with('m'))
        throw BadValue(quoted(text) + " is not a time: m could be minutes or milliseconds (write min or ms)");
    const auto dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
    if (whole.empty() || !all_digits(whole) || !all_digits(fraction) ||
        (dot != std::string_view::npos && fraction.empty()))
        throw BadValue(quoted(text) + " is not a time (e.g. 500ms, 2s, 150us, 1.5ms, 100ns)");

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::string too_long = quoted(text) + " is too long a time";
    std::uint64_t ns = 0;
    for (char c : whole) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (ns > (kMax - digit) / 10) throw BadValue(too_long);
        ns = ns * 10 + digit;
    }
    if (ns > kMax / scale) throw BadValue(too_long);
    ns *= scale;
    // Each fraction digit is worth a tenth of the one before; once the
    // place is below a nanosecond only zeros may follow.
    std::uint64_t place = scale;
    for (char c : fraction) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (place % 10 != 0) {
            if (digit != 0) throw BadValue(quoted(text) + " is finer than a nanosecond");
            continue;
        }
        place /= 10;
        if (ns > kMax - digit * place) throw BadValue(too_long);
        ns += digit * place;
    }
    return ns;
}

double parse_volts(std::string_view text) {
    double volts = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, volts);
    if (text.empty() || ec != std::errc{} || ptr != end || !std::isfinite(volts))
        throw BadValue(quoted(text) + " is not a voltage (a number of volts, e.g. 1.65)");
    return checked_volts(volts, text);
}

double checked_volts(double volts, std::string_view shown) {
    char range[48];
    std::snprintf(range, sizeof range, ": the analog input takes 0 to %g V", Board::kMaxInputVolts);
    if (volts < 0) throw BadValue(quoted(shown) + " is negative" + range);
    if (!(volts <= Board::kMaxInputVolts)) throw BadValue(quoted(shown) + " is too high" + range);
    return volts;
}

std::string format_seconds(std::uint64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu s", static_cast<unsigned long long>(ns / 1'000'000'000),
                  static_cast<unsigned long long>(ns / 1'000'000 % 1000));
    return buf;
}

std::string format_duration(std::uint64_t ns) {
    const Unit* unit = &kUnits[2];  // ns
    for (const Unit& u : kUnits)
        if (ns >= u.ns && u.ns > unit->ns) unit = &u;
    std::string text = std::to_string(ns / unit->ns);
    std::string fraction = std::to_string(unit->ns + ns % unit->ns).substr(1);  // leading zeros kept
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) text += "." + fraction;
    return text + " " + std::string(unit->suffix);
}

}  // namespace vboard::cli
