/*
 * Turns the arguments of `vboard` into the options of one run or one suite, by way of CLI11. Each
 * option is first bound to a variable in parse_command_line's frame, either a field of the result
 * or a local text; the parse fills them, and only then are the texts turned into ports, times,
 * volts and serial endpoints. That second pass lets a bad value be reported under the option it
 * came from. CLI11's parse errors and the BadValue of the time and volt parsers both leave as
 * UsageError, so a caller has one exception type to handle for bad usage.
 */
#include "vboard/command_line/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <csignal>

#include "cpu/cpu.h"
#include "vboard/scenario/suite.h"
#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

// std::stoul is laxer than a port may be: it skips leading blanks, takes a sign and stops at the
// first character that is no digit. So the whole text must be consumed and its first character be
// a digit: "80" passes, while " 80", "+80", "-1" and "80x" are refused.
std::uint16_t parse_port(const std::string& option, const std::string& text) {
    unsigned long port = 0;
    std::size_t used = 0;
    try {
        port = std::stoul(text, &used);
    } catch (const std::logic_error&) {
        // std::invalid_argument (no number, or an empty text) and std::out_of_range both derive
        // from logic_error; 0 marks either as a failure for the check below.
        used = 0;
    }
    // The order matters: an empty text has used == 0, so text[0] is not looked at. 65535 passes,
    // 65536 does not.
    if (used == 0 || used != text.size() || !std::isdigit(static_cast<unsigned char>(text[0])) || port > 65535)
        throw UsageError(option + ": \"" + text + "\" is not a TCP port (0 to 65535)");
    // The range check above makes this narrowing lossless.
    return static_cast<std::uint16_t>(port);
}

}  // namespace

// The result is a string literal, so it stays valid for the whole program and is not to be freed.
// Another number gets the generic wording, never null.
const char* signal_name(int signal_number) {
    switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "SIGPIPE";
    default: return "a signal";
    }
}

// Works in three stages: declare the options, parse, convert. The variables bound in the first
// stage must stay alive and in place until app.parse returns, since CLI11 keeps references to
// them.
std::variant<RunOptions, TestOptions, int> parse_command_line(int argc, char** argv) {
    CLI::App app{"The virtual LPC1768 board: runs a firmware image on an emulated chip.", "vboard"};
    // Exactly one subcommand must be given. Without this rule a bare `vboard` would pass the parse
    // and come out as a run with an empty image path.
    app.require_subcommand(1);
    // CLI11 answers this flag by throwing a CLI::Success from the parse, so it ends in the same
    // handler as the help.
    app.set_version_flag("--version", std::string("vboard " VBOARD_VERSION " (") + engine_version() + ")");
    CLI::App* run = app.add_subcommand("run", "Run a firmware image on the board");
    run->footer(
        "Standard output carries UART0's text, from GB2312 to UTF-8 (raw with --raw); warnings go to\n"
        "standard error. On a terminal the run is interactive: a status line shows the LEDs, the key,\n"
        "the analog input, the DAC and the virtual time; space taps the key, k holds or releases it,\n"
        "+/- turn the analog input by 10 mV, ]/[ by 100 mV, q quits (Ctrl-C ends it as SIGINT does).\n"
        "With --gdb the board waits at reset for GDB: gdb-multiarch IMAGE -ex 'target remote :PORT'\n"
        "(or another GDB for Arm), or with --halt-at at that virtual time; once GDB detaches, the run\n"
        "goes on as without it. --record keeps every input of the run as an events file that --events\n"
        "replays to the same trace.\n"
        "With --expect-text the run ends once UART0 has sent the text (as the console shows it, or\n"
        "as raw bytes), or the texts in the order given; if --for comes first it fails.\n"
        "With --semihosting the firmware's semihosting calls (bkpt 0xab) are served: its console\n"
        "output goes to standard output (marked in colour on the interactive terminal) or to\n"
        "--semihosting-out, its input comes from standard input (none on the interactive terminal),\n"
        "time is virtual, host files and the shell are refused; SYS_EXIT ends the run.\n"
        "Exit codes: 0 ended as asked, 1 an expectation was not met, 2 bad usage or input, 3 the\n"
        "firmware faulted (or the run ended, any way, inside a fault handler), 128 + N ended by\n"
        "signal N (SIGINT, SIGTERM, SIGHUP; SIGPIPE, 141, when the reader of standard output went\n"
        "away); with --semihosting, the status the firmware exited with (SYS_EXIT: 0 for an\n"
        "application exit, else 1; SYS_EXIT_EXTENDED: its code).");

    RunOptions options;
    // Kept as optional text: an option not given stays apart from one given, and the conversion
    // after the parse can name the option in its error.
    std::optional<std::string> for_text, adc_text;
    run->add_option("IMAGE", options.image,
                    "The firmware: an ELF32 ARM executable, a raw .bin or an Intel .hex (told apart by content)")
        ->required()
        ->type_name("");
    run->add_option("--for", for_text, "Stop after this much virtual time (500ms, 2s, 150us)")
        ->type_name("TIME");
    // With neither flag, options.pace keeps its default, Pace::ByTerminal.
    bool fast = false, realtime = false;
    CLI::Option* fast_flag =
        run->add_flag("--fast", fast, "Run as fast as possible (the default off a terminal)");
    CLI::Option* realtime_flag =
        run->add_flag("--realtime", realtime, "Follow the wall clock (the default on a terminal)");
    // CLI11 makes the exclusion mutual, so giving both flags fails the parse in either order.
    fast_flag->excludes(realtime_flag);
    run->add_option("--adc", adc_text, "The voltage on AD0.2 from reset, 0 to 3.3 V (default 0)")->type_name("VOLTS");
    run->add_option("--events", options.events_path,
                    "Timed input, one a line: TIME key down, key up, tap [HOLD], adc VOLTS, reset, "
                    "uart0 \"TEXT\" or uart1 hex 0d 0a")
        ->type_name("FILE");
    run->add_option("--serial-out", options.serial_out_path, "Write every byte UART0 sends, raw (-: standard output, instead of the console)")
        ->type_name("FILE");
    // The pointer is kept for --trace-exceptions, which is refused unless --trace is given too.
    CLI::Option* trace =
        run->add_option("--trace", options.trace_path, "Write every board event as JSON Lines (-: standard output, instead of the console)")
            ->type_name("FILE");
    run->add_flag("--trace-exceptions", options.trace_exceptions,
                  "Put each exception entry and return in the trace (many lines: off by default)")
        ->needs(trace);
    run->add_option("--vcd", options.vcd_path,
                    "Write a waveform (Value Change Dump) of the LED, key and TXD pins, AD0.2, AOUT and the core clock")
        ->type_name("FILE");
    run->add_option("--profile", options.profile_path,
                    "Write where the cycles went, by function, to FILE, and as folded stacks for a "
                    "flame graph to FILE.folded")
        ->type_name("FILE");
    run->add_option("--coverage", options.coverage_path,
                    "Write the lines and branches of the firmware that ran, as an lcov tracefile (Cobertura "
                    "XML for FILE.xml), from the image's line table (built with -g)")
        ->type_name("FILE");
    run->add_flag("--stats", options.stats,
                  "At the end, print the virtual time, cycles, instructions, exceptions, stack "
                  "high-water mark and real-time ratio");
    CLI::Option* semihosting = run->add_flag(
        "--semihosting", options.semihosting,
        "Serve the firmware's Arm semihosting calls (bkpt 0xab): console, virtual time, exit status");
    run->add_option("--semihosting-out", options.semihosting_out_path,
                    "Write the semihosting console's output to FILE instead of standard output (-: standard "
                    "output, instead of the console)")
        ->type_name("FILE")
        ->needs(semihosting);
    run->add_option("--semihosting-cmdline", options.semihosting_cmdline,
                    "The command line SYS_GET_CMDLINE gives the firmware (default: the image's path)")
        ->type_name("TEXT")
        ->needs(semihosting);
    run->add_flag("--strict", options.strict, "Fault on an access that no register answers");
    run->add_flag("--raw", options.raw, "Standard output carries UART0's bytes as sent");
    // Each as it comes on the command line: the expected ones keep their order across both options.
    const auto pattern_option = [&](const char* name, std::vector<SerialPattern>& list, bool regex, const char* help) {
        // The callback runs during the parse, after pattern_option has returned: `regex` is
        // therefore copied, and `list` refers to the vector in `options`, which still exists then.
        // With `--expect-regex A --expect-text B` the list becomes {A, true}, {B, false}; without
        // trigger_on_parse the callbacks would run in the order the options were declared, and B
        // would come first.
        run->add_option_function<std::string>(
               name, [&list, regex](const std::string& text) { list.push_back({text, regex}); }, help)
            ->trigger_on_parse()
            ->type_name(regex ? "REGEX" : "TEXT");
    };
    pattern_option("--expect-text", options.expect, false,
                   "End the run with exit 0 once UART0 has sent this text (again for more, each after the one before)");
    pattern_option("--expect-regex", options.expect, true,
                   "The same for a regular expression (ECMAScript), matched in a line of UART0's text");
    pattern_option("--fail-text", options.fail, false, "End the run with exit 1 as soon as UART0 has sent this text");
    pattern_option("--fail-regex", options.fail, true, "The same for a regular expression, matched in a line");
    std::optional<std::string> gdb_text;
    // Read as text rather than as a number, so that parse_port decides what a port is; 0 is a
    // valid value and cannot stand for "not given".
    CLI::Option* gdb = run->add_option("--gdb", gdb_text,
                                       "Wait at reset for GDB on this TCP port of 127.0.0.1 (0: any free port, printed)")
                           ->type_name("PORT");
    std::optional<std::string> halt_at_text;
    // Needing --gdb here means halt_at_ns is never set without gdb_port.
    run->add_option("--halt-at", halt_at_text,
                    "With --gdb: run without GDB until this virtual time, then hold the core there for GDB")
        ->type_name("TIME")
        ->needs(gdb);
    std::optional<std::string> web_text;
    run->add_option("--web", web_text,
                    "Serve the board's page on this TCP port of 127.0.0.1 (0: any free port; the URL is printed)")
        ->type_name("PORT");
    // Indexed by UART number, as options.serial is.
    std::optional<std::string> serial_text[2];
    run->add_option("--serial", serial_text[0],
                    "UART0's line on a pseudo-terminal (path printed; pty:wait starts the run once a client "
                    "has it open) or on TCP port PORT of 127.0.0.1 (the run starts once a client connects)")
        ->type_name("pty|pty:wait|tcp:PORT");
    run->add_option("--serial1", serial_text[1], "The same for UART1")->type_name("pty|pty:wait|tcp:PORT");
    // Each --save-at takes two values, a time and a path, and adds one pair.
    std::vector<std::pair<std::string, std::string>> save_text;
    run->add_option("--save-at", save_text,
                    "Write a snapshot of the whole run to FILE at this virtual time, or where a wait for the "
                    "ADC or the UART the firmware is in then ends (repeatable)")
        ->type_name("TIME FILE");
    run->add_option("--load", options.load_path,
                    "Go on from a snapshot (--save-at, GDB's monitor save) of this image: the run begins at "
                    "the snapshot's virtual time, with the inputs it had not applied yet")
        ->type_name("FILE");
    run->add_option("--record", options.record_path,
                    "Write every input of the run (keys, the page's commands, GDB's resets, serial bytes, the "
                    "events file's lines) with its virtual time, as an events file that --events replays")
        ->type_name("FILE");

    CLI::App* test = app.add_subcommand("test", "Run scenario files, each on a board of its own");
    TestOptions test_options;
    add_test_options(*test, test_options);

    try {
        // Fills the bound variables and runs the pattern callbacks. CLI::Success derives from
        // CLI::ParseError, so its handler has to come first, or asking for the help would be
        // reported as bad usage.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // the help, printed to standard output
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }

    // Leaves before the conversions below, which concern `run` alone.
    if (test->parsed()) return test_options;
    if (gdb_text) options.gdb_port = parse_port("--gdb", *gdb_text);
    if (web_text) options.web_port = parse_port("--web", *web_text);
    // The option's name goes along, so that an error can tell the two UARTs apart.
    for (unsigned i = 0; i < 2; ++i)
        if (serial_text[i]) options.serial[i] = parse_serial_spec(*serial_text[i], i ? "--serial1" : "--serial");
    // At most one of the two is set, since the flags exclude each other, so the order of these
    // lines does not matter.
    if (fast) options.pace = Pace::Fast;
    if (realtime) options.pace = Pace::Realtime;
    try {
        // "1.5ms" gives 1 * 1'000'000 + 5 * 100'000 = 1'500'000 ns; a bare "2" is seconds,
        // 2'000'000'000 ns; "5m" is refused as ambiguous. BadValue does not know the option, so
        // its name is put in front here.
        if (for_text) options.for_ns = parse_time_ns(*for_text);
    } catch (const BadValue& e) {
        throw UsageError(std::string("--for: ") + e.what());
    }
    try {
        if (halt_at_text) options.halt_at_ns = parse_time_ns(*halt_at_text);
    } catch (const BadValue& e) {
        throw UsageError(std::string("--halt-at: ") + e.what());
    }
    for (const auto& [time, path] : save_text) {
        try {
            options.save_at.push_back({parse_time_ns(time), path});
        } catch (const BadValue& e) {
            throw UsageError(std::string("--save-at: ") + e.what());
        }
    }
    // Users of save_at rely on the order of time, while the command line may give any. The sort is
    // stable, so saves at equal times keep their order: "2s a", "1s b", "2000ms c" become b, a, c.
    std::ranges::stable_sort(options.save_at, {}, &RunOptions::SaveAt::t_ns);
    try {
        // parse_volts also checks the range, so adc_volts is either the default 0 or a voltage the
        // board's input takes. A unit is not accepted: "1.65" passes, "1.65V" does not.
        if (adc_text) options.adc_volts = parse_volts(*adc_text);
    } catch (const BadValue& e) {
        throw UsageError(std::string("--adc: ") + e.what());
    }
    return options;
}

}  // namespace vboard::cli
