#include "vboard/scenario/suite.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "board.h"
#include "image/elf_image.h"
#include "image/sha256.h"
#include "vboard/command_line/run_files.h"
#include "vboard/outputs/coverage_output.h"
#include "vboard/outputs/coverage_report.h"
#include "vboard/outputs/output_file.h"
#include "vboard/scenario/junit.h"
#include "vboard/scenario/scenario.h"
#include "vboard/scenario/scenario_run.h"
#include "vboard/command_line/value_text.h"

namespace vboard::cli {

namespace {

struct Job {
    Scenario scenario;
    std::string classname;
    std::string image;
    std::shared_ptr<const FlashImage> loaded{};  // read once for every job of the image
    std::string image_sha256{};
    std::optional<std::string> trace_path{};
    std::optional<std::string> serial_path{};
    std::optional<FailureFiles> failure_files{};
    const LineTable* coverage_lines = nullptr;
    std::string coverage_name{};  // the file's stem, made unique
};

// Runs `work(i)` for every i below `count`, on up to `threads` threads, this
// one among them.
void for_each_index(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next = 0;
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < count;) work(i);
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads && t < count; ++t) pool.emplace_back(worker);
    worker();
}

// Reads every file, on `threads` threads (parsing a file costs more than
// many a scenario's run), and finds each one's image; every bad file is
// reported, in the files' order.
std::vector<Job> prepare(const TestOptions& options, unsigned threads) {
    const std::vector<SuiteFile> files = suite_files(options.scenarios, options.shard);
    std::vector<std::optional<Scenario>> scenarios(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    for_each_index(files.size(), threads, [&](std::size_t i) {
        try {
            scenarios[i] = read_scenario(files[i].path);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    std::vector<Job> jobs;
    std::vector<std::string> errors;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const SuiteFile& file = files[i];
        const std::string& path = file.path;
        try {
            if (failures[i]) std::rethrow_exception(failures[i]);
            Scenario scenario = std::move(*scenarios[i]);
            scenario.semihosting = scenario.semihosting || options.semihosting;
            std::optional<std::string> image = options.image ? options.image : scenario.image;
            if (!image) throw ScenarioError(path + ": no image: give image: in the file, or --image");
            jobs.push_back({.scenario = std::move(scenario), .classname = file.classname, .image = *image});
        } catch (const ScenarioError& e) {
            errors.push_back(e.what());
        }
    }
    // Each image read once, for all its scenarios, and loaded as they will
    // load it, so that a bad one is named before anything runs; its digest
    // taken for the report.
    std::map<std::string, std::shared_ptr<const FlashImage>> images;
    for (Job& job : jobs) {
        if (const auto known = images.find(job.image); known != images.end()) {
            job.loaded = known->second;
        } else {
            try {
                job.loaded = Board::read_image(job.image);
                Board board;
                board.load(job.loaded);
            } catch (const LoadError& e) {
                job.loaded = nullptr;
                errors.push_back(job.scenario.path + ": " + e.what());
            }
            images.emplace(job.image, job.loaded);
        }
        if (job.loaded) job.image_sha256 = to_hex(job.loaded->image.sha256());
    }
    if (errors.empty()) return jobs;
    for (std::size_t i = 0; i + 1 < errors.size(); ++i) std::fprintf(stderr, "vboard: %s\n", errors[i].c_str());
    throw UsageError(errors.back());
}

// DIR/NAME.jsonl and DIR/NAME.serial, and for a failure DIR/NAME.events and
// DIR/NAME.snapshot, NAME the file's stem, made unique
// ("press", "press-2"; a "press-2.yaml" after them is "press-2-2").
void place_outputs(std::vector<Job>& jobs, const std::string& dir) {
    std::set<std::string> names;
    for (Job& job : jobs) {
        const std::string stem = std::filesystem::path(job.scenario.path).stem().string();
        std::string name = stem;
        for (unsigned n = 2; !names.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
        job.trace_path = (std::filesystem::path(dir) / (name + ".jsonl")).string();
        job.serial_path = (std::filesystem::path(dir) / (name + ".serial")).string();
        job.failure_files = FailureFiles{.replay_path = (std::filesystem::path(dir) / (name + ".events")).string(),
                                         .snapshot_path = (std::filesystem::path(dir) / (name + ".snapshot")).string()};
    }
}

// No report or kept file may be a scenario file, an image or another output.
void check_suite_files(const std::vector<Job>& jobs, const TestOptions& options) {
    std::vector<NamedFile> inputs, outputs;
    for (const Job& job : jobs) {
        inputs.push_back({"the scenario file", job.scenario.path});
        inputs.push_back({"the image", job.image});
    }
    if (options.junit_path) outputs.push_back({"--junit", *options.junit_path});
    if (options.coverage_path) outputs.push_back({"--coverage", *options.coverage_path});
    for (const Job& job : jobs)
        for (const std::optional<std::string>& kept : {job.trace_path, job.serial_path})
            if (kept) outputs.push_back({"--trace-dir", *kept});
    for (const Job& job : jobs)
        if (job.failure_files) {
            outputs.push_back({"--trace-dir", job.failure_files->replay_path});
            outputs.push_back({"--trace-dir", job.failure_files->snapshot_path});
        }
    check_files(inputs, outputs);
}

// Each job's image's line table, read once and shared, and its test's name
// in the report.
void add_coverage(std::vector<Job>& jobs, std::map<std::string, LineTable>& tables) {
    std::map<std::string, unsigned> uses;
    for (Job& job : jobs) {
        auto table = tables.find(job.image);
        if (table == tables.end()) table = tables.emplace(job.image, coverage_lines(job.image)).first;
        job.coverage_lines = &table->second;
        job.coverage_name = lcov_test_name(std::filesystem::path(job.scenario.path).stem().string());
        if (const unsigned n = ++uses[job.coverage_name]; n > 1) job.coverage_name += "_" + std::to_string(n);
    }
}

std::string now_iso8601() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
    return buf;
}

// The suite stops, with the report of the scenarios that finished, once a
// signal came (SIGINT, SIGTERM, SIGHUP; a second one ends the process
// outright) or standard output's reader went away (SIGPIPE). The scenarios
// under way end where they are; the others do not start.
std::atomic<bool> g_stop = false;
std::atomic<int> g_stop_signal = 0;  // the signal that stopped it
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "set from a signal handler");

void stop_suite(int signal_number) {
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, signal_number);
    g_stop = true;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = stop_suite;
    action.sa_flags = SA_RESETHAND;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
}

// A job that did not start has neither a result nor an error.
struct Outcome {
    std::optional<ScenarioResult> result;
    std::string error;  // bad input found while running
};

// Runs one job; its UART0 bytes file is opened before the trace is and
// emptied once the scenario ran, so that a trace that cannot be written
// leaves it as it was.
Outcome run_job(const Job& job, bool werror) {
    Outcome outcome;
    if (g_stop) return outcome;
    try {
        std::optional<OutputFile> serial;
        if (job.serial_path) serial.emplace(*job.serial_path);
        outcome.result = run_scenario(job.scenario, job.loaded, job.trace_path, &g_stop, job.coverage_lines, werror,
                                      job.failure_files);
        if (serial) {
            serial->begin();
            serial->write(outcome.result->serial);
            if (std::optional<std::string> failure = serial->close()) outcome.error = std::move(*failure);
        }
    } catch (const std::exception& e) {
        outcome.error = job.scenario.path + ": " + e.what();
    }
    return outcome;
}

// Runs every job, `threads` at a time, and hands each outcome to `report` in
// the jobs' order as soon as it and all before it are done.
void run_all(const std::vector<Job>& jobs, unsigned threads, bool werror,
             const std::function<void(std::size_t, const Outcome&)>& report) {
    std::vector<Outcome> outcomes(jobs.size());
    std::vector<bool> done(jobs.size(), false);
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t next = 0;

    const auto worker = [&] {
        while (true) {
            std::size_t i;
            {
                const std::lock_guard lock(mutex);
                if (next == jobs.size()) return;
                i = next++;
            }
            Outcome outcome = run_job(jobs[i], werror);
            const std::lock_guard lock(mutex);
            outcomes[i] = std::move(outcome);
            done[i] = true;
            finished.notify_one();
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return done[i]; });
        const Outcome outcome = std::move(outcomes[i]);
        lock.unlock();
        report(i, outcome);
    }
}

}  // namespace

void add_test_options(CLI::App& test, TestOptions& options) {
    test.footer(
        "Each scenario is a YAML file of steps (wait-serial, press, release, tap, set-adc, delay,\n"
        "expect-leds, expect-dac, expect-quiet, reset, expect-exit, send-serial) run on a fresh board in virtual\n"
        "time; see docs/scenarios-and-ci.md.\n"
        "Exit codes: 0 all passed, 1 a scenario failed, 2 bad usage or a bad scenario file, 128 + N\n"
        "stopped by signal N (SIGINT, SIGTERM, SIGHUP; SIGPIPE, 141, when the reader of standard output\n"
        "went away), with the report of the scenarios that finished.");
    test.add_option("SCENARIO", options.scenarios,
                    "Scenario files (YAML), or directories whose *.yaml files are taken, in sorted order")
        ->required()
        ->type_name("");
    test.add_option_function<std::string>(
            "--shard", [&options](const std::string& text) { options.shard = parse_shard(text); },
            "Run share K of N of the files (by sorted name: the Kth, the (K+N)th, ...), so that N machines "
            "of a CI matrix run each once")
        ->type_name("K/N");
    test.add_option("--image", options.image,
                    "The firmware for every scenario (ELF, .bin or .hex), instead of each file's image")
        ->type_name("IMAGE");
    test.add_option("-j,--jobs", options.jobs, "Scenarios run at once (default: one per core)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    test.add_option("--junit", options.junit_path, "Write a JUnit XML report for CI")->type_name("FILE");
    test.add_flag("--werror", options.werror,
                  "Fail a scenario at the board's first warning about its firmware (an access no register answers)");
    test.add_option("--trace-dir", options.trace_dir,
                    "Keep each scenario's trace (NAME.jsonl) and UART0 bytes (NAME.serial) here, and for a failing "
                    "one an events file that replays it (NAME.events) and a snapshot from just before the failing "
                    "step (NAME.snapshot)")
        ->type_name("DIR");
    test.add_flag("--semihosting", options.semihosting,
                  "Serve the images' semihosting calls in every scenario, as semihosting: true in each file does");
    test.add_option("--coverage", options.coverage_path,
                    "Write the lines and branches of the firmware the scenarios ran, as an lcov tracefile "
                    "with a test (TN) for each (Cobertura XML, all merged, for FILE.xml)")
        ->type_name("FILE");
}

int run_suite(const TestOptions& options) {
    // From the start: a signal while the images load still writes a report.
    install_stop_handlers();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Job> jobs = prepare(options, options.jobs ? options.jobs : cores);
    if (options.trace_dir) place_outputs(jobs, *options.trace_dir);
    check_suite_files(jobs, options);
    if (options.trace_dir) {
        std::error_code error;
        std::filesystem::create_directories(*options.trace_dir, error);
        if (error) throw UsageError(*options.trace_dir + ": cannot make the directory: " + error.message());
    }
    // A report that cannot be written is found before anything runs; what
    // it held stays until there is a new one.
    std::optional<OutputFile> junit, coverage_file;
    if (options.junit_path) junit.emplace(*options.junit_path);
    if (options.coverage_path) coverage_file.emplace(*options.coverage_path);
    std::map<std::string, LineTable> line_tables;
    if (options.coverage_path) add_coverage(jobs, line_tables);
    std::vector<TestCoverage> coverage;
    const unsigned threads =
        static_cast<unsigned>(std::min<std::size_t>(options.jobs ? options.jobs : cores, jobs.size()));

    const std::string timestamp = now_iso8601();
    const auto started = std::chrono::steady_clock::now();
    std::size_t passed = 0, failed = 0;
    std::vector<std::string> errors;
    std::vector<JunitCase> cases;
    run_all(jobs, threads, options.werror, [&](std::size_t i, const Outcome& outcome) {
        const Job& job = jobs[i];
        const auto bad_output = [&] {
            if (outcome.error.empty()) return;
            errors.push_back(outcome.error);
            std::fprintf(stderr, "vboard: %s\n", outcome.error.c_str());
        };
        // Only the scenarios that finished are reported.
        if (!outcome.result || outcome.result->stopped) {
            bad_output();
            return;
        }
        const ScenarioResult& r = *outcome.result;
        if (r.passed) {
            ++passed;
            write_standard_output("PASS " + job.scenario.name + " (" + format_seconds(r.virtual_ns) + " virtual)\n");
        } else {
            ++failed;
            write_standard_output("FAIL " + job.scenario.name + ": " + r.failure + "\n");
        }
        flush_standard_output();
        if (standard_output_error() == EPIPE) stop_suite(SIGPIPE);
        std::string warnings;
        for (const std::string& w : r.warnings) {
            std::fprintf(stderr, "vboard: %s: warning: %s\n", job.scenario.name.c_str(), w.c_str());
            warnings += w + "\n";
        }
        bad_output();
        if (r.coverage) coverage.push_back({job.coverage_name, *r.coverage});
        cases.push_back({.name = job.scenario.name,
                         .classname = job.classname,
                         .file = job.scenario.path,
                         .line = r.passed ? job.scenario.name_line : r.failed_line,
                         .properties = {{"virtual_time", format_seconds(r.virtual_ns)},
                                        {"image", job.image},
                                        {"image_sha256", job.image_sha256}},
                         .seconds = r.host_seconds,
                         .failure = r.passed ? std::nullopt : std::optional(r.failure),
                         .failure_type = r.failed_step,
                         .system_out = r.serial_text,
                         .system_err = warnings});
    });
    write_standard_output(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed\n");
    flush_standard_output();

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (junit) {
        junit->begin();
        junit->write(junit_xml("vboard test", cases, seconds, timestamp));
        if (std::optional<std::string> failure = junit->close()) {
            errors.push_back(std::move(*failure));
            std::fprintf(stderr, "vboard: %s\n", errors.back().c_str());
        }
    }
    if (coverage_file) {
        coverage_file->begin();
        coverage_file->write(coverage_report(*options.coverage_path, coverage));
        if (std::optional<std::string> failure = coverage_file->close()) {
            errors.push_back(std::move(*failure));
            std::fprintf(stderr, "vboard: %s\n", errors.back().c_str());
        }
    }
    // A reader that went away is told as SIGPIPE.
    if (const std::optional<std::string> failure = standard_output_failure()) {
        if (standard_output_error() == EPIPE) {
            stop_suite(SIGPIPE);
        } else {
            errors.push_back(*failure);
            std::fprintf(stderr, "vboard: %s\n", failure->c_str());
        }
    }
    if (const int signal_number = g_stop_signal) {
        std::fprintf(stderr, "vboard: ended by %s with %zu of %zu scenarios finished\n", signal_name(signal_number),
                     cases.size(), jobs.size());
        return 128 + signal_number;  // as a shell reports a process a signal ended
    }
    if (!errors.empty()) return 2;
    return failed == 0 ? 0 : 1;
}

}  // namespace vboard::cli
