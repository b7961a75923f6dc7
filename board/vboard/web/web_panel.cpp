/*
 * Joins the run to its page: events go out through the log, the status through the server, and
 * commands come back through the queue. on_event only gathers trace lines; each turn applies the
 * commands that have come, then publishes the gathered lines and a fresh status. Pause and speed
 * are kept here and read back through holds_core and pace, while board inputs pass to the run's
 * InputQueue. stop publishes the last status, and the destructor then gives the streams time to
 * finish.
 */
#include "vboard/web/web_panel.h"

#include <cstdio>
#include <thread>

#include "vboard/outputs/trace.h"

namespace vboard::cli {

namespace {
constexpr std::chrono::milliseconds kRatioWindow{500};
constexpr std::chrono::seconds kDrainLimit{3};
}

WebPanel::WebPanel(RunControl& run, std::uint16_t port, WebSpeed initial_speed)
    : run_(run),
      speed_(initial_speed),
      server_(open_page_server(log_, commands_, port)),
      window_wall_(std::chrono::steady_clock::now()),
      run_id_(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
    // The analog input as the run starts, which no event has shown: the
    // page's plot begins there.
    const Board& board = run.board();
    // This only joins the pending lines; the first publish puts it in the log.
    on_event({.kind = BoardEvent::Kind::Adc, .t_ns = board.ns(), .volts = board.adc_volts()});
    std::fprintf(stderr, "vboard: the board's page is at http://127.0.0.1:%u/\n", unsigned{server_->port()});
}

// The pages get what the run did up to its end, for a while at most.
WebPanel::~WebPanel() {
    // The commands close first, so a snapshot request still queued has its promise broken and need
    // not wait out the drain. Closing the log lets a stream end once it has read everything, and
    // the loop below looks every 10 ms, for 3 s at most, whether the last has gone.
    commands_.close();
    log_.close();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (server_->clients() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void WebPanel::on_event(const BoardEvent& e) { pending_.push_back(trace_line(e)); }

void WebPanel::turn(std::chrono::milliseconds wait) {
    // Commands are applied before publishing, so a pause or a change of speed shows in this same
    // turn's status.
    for (const WebCommand& c : commands_.take(wait)) apply(c);
    publish(true);
}

void WebPanel::stop() {
    commands_.close();
    publish(false);
}

void WebPanel::apply(const WebCommand& c) {
    InputQueue& inputs = run_.inputs();
    switch (c.kind) {
    case WebCommand::Kind::Tap: inputs.push({.kind = BoardInput::Kind::Tap}); break;
    case WebCommand::Kind::Key:
        inputs.push({.kind = c.down ? BoardInput::Kind::KeyDown : BoardInput::Kind::KeyUp});
        break;
    case WebCommand::Kind::Adc: inputs.push({.kind = BoardInput::Kind::Analog, .volts = c.volts}); break;
    case WebCommand::Kind::Reset: inputs.push({.kind = BoardInput::Kind::Reset}); break;
    case WebCommand::Kind::Serial:
        inputs.push({.kind = BoardInput::Kind::SerialBytes, .port = 0, .bytes = c.bytes});
        break;
    case WebCommand::Kind::Pause: paused_ = true; break;
    case WebCommand::Kind::Resume: paused_ = false; break;
    case WebCommand::Kind::Speed: speed_ = c.speed; break;
    case WebCommand::Kind::Save: {
        // No snapshot means the run refused: the promise is still fulfilled, with empty bytes and
        // `past` set, so the requester gets an answer. `saved` must be set for this kind.
        std::optional<std::vector<std::uint8_t>> bytes = run_.snapshot();
        c.saved->set_value({.bytes = bytes.value_or(std::vector<std::uint8_t>{}),
                            .t_ns = run_.board().ns(),
                            .image = run_.board().image().path(),
                            .past = !bytes});
        break;
    }
    }
}

// Virtual seconds to the wall clock's second while a browser has the page
// open (its event stream); 0 is as fast as possible.
std::optional<double> WebPanel::pace() const {
    // With no stream open there is no pace to ask for, which differs from the 0 of Max.
    if (server_->clients() == 0) return std::nullopt;
    switch (speed_) {
    case WebSpeed::X1: return 1;
    case WebSpeed::X10: return 10;
    case WebSpeed::Max: return 0;
    }
    return std::nullopt;
}

void WebPanel::publish(bool running) {
    // The events are appended before the status is built, so the count in "events" below includes
    // them.
    log_.append(std::exchange(pending_, {}));
    const Board& board = run_.board();

    const auto wall = std::chrono::steady_clock::now();
    // The window restarts on each publish while paused, so time spent paused does not lower the
    // first ratio after resuming.
    if (paused_ || !running) {
        ratio_ = 0;
        window_wall_ = wall;
        window_ns_ = board.ns();
    } else if (wall - window_wall_ >= kRatioWindow) {
        // For example, 5,000,000,000 virtual ns over 500,000,000 ns of wall time gives 10. Until a
        // window has lasted 500 ms the previous ratio stands.
        ratio_ = static_cast<double>(board.ns() - window_ns_) /
                 static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - window_wall_).count());
        window_wall_ = wall;
        window_ns_ = board.ns();
    }

    nlohmann::ordered_json j;
    j["t_ns"] = board.ns();
    j["event"] = "status";
    // Sent as text because a 64-bit count can pass 2^53, beyond which a JavaScript number is no
    // longer exact.
    j["run"] = std::to_string(run_id_);
    j["running"] = running;
    j["paused"] = paused_;
    j["debugger"] = std::string(run_.status_note());  // "GDB holds the core", "waiting for GDB", or ""
    j["speed"] = speed_name(speed_);
    j["ratio"] = ratio_;
    j["adc_volts"] = board.adc_volts();
    j["key_down"] = board.key_down();
    j["leds"] = board.leds();
    nlohmann::ordered_json duties = nlohmann::ordered_json::array();
    for (const std::optional<double>& d : board.led_duties())
        duties.push_back(d ? nlohmann::ordered_json(*d) : nlohmann::ordered_json(nullptr));
    j["led_duties"] = duties;  // while PWM drives an LED: the share of the time it is lit
    const std::optional<double> dac = board.dac_mv();
    j["dac_mv"] = dac ? nlohmann::ordered_json(*dac) : nlohmann::ordered_json(nullptr);
    j["events"] = log_.size();
    server_->set_status(j.dump());
}

}  // namespace vboard::cli
