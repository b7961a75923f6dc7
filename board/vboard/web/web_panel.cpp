#include "vboard/web/web_panel.h"

#include <thread>

#include "vboard/outputs/trace.h"

namespace vboard::cli {

namespace {
constexpr std::chrono::milliseconds kRatioWindow{500};
constexpr std::chrono::seconds kDrainLimit{3};
}

WebPanel::WebPanel(std::uint16_t port, WebSpeed initial_speed)
    : speed(initial_speed),
      server_(log_, commands_, port),
      window_wall_(std::chrono::steady_clock::now()),
      run_id_(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())) {}

// The pages get what the run did up to its end, for a while at most.
WebPanel::~WebPanel() {
    log_.close();
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (server_.clients() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void WebPanel::on_event(const BoardEvent& e) { pending_.push_back(trace_line(e)); }

void WebPanel::on_adc(std::uint64_t t_ns, double volts) {
    nlohmann::ordered_json j;
    j["t_ns"] = t_ns;
    j["event"] = "adc";
    j["volts"] = volts;
    pending_.push_back(j.dump());
}

void WebPanel::publish(const Board& board, bool running) {
    log_.append(std::exchange(pending_, {}));

    const auto wall = std::chrono::steady_clock::now();
    if (paused || !running) {
        ratio_ = 0;
        window_wall_ = wall;
        window_ns_ = board.ns();
    } else if (wall - window_wall_ >= kRatioWindow) {
        ratio_ = static_cast<double>(board.ns() - window_ns_) /
                 static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - window_wall_).count());
        window_wall_ = wall;
        window_ns_ = board.ns();
    }

    nlohmann::ordered_json j;
    j["t_ns"] = board.ns();
    j["event"] = "status";
    j["run"] = std::to_string(run_id_);
    j["running"] = running;
    j["paused"] = paused;
    j["speed"] = speed_name(speed);
    j["ratio"] = ratio_;
    j["adc_volts"] = board.adc_volts();
    j["key_down"] = board.key_down();
    j["leds"] = board.leds();
    const std::optional<double> dac = board.dac_mv();
    j["dac_mv"] = dac ? nlohmann::ordered_json(*dac) : nlohmann::ordered_json(nullptr);
    j["events"] = log_.size();
    server_.set_status(j.dump());
}

}  // namespace vboard::cli
