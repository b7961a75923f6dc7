/*
 * Turns the body of a control request into a checked command, and carries commands from the
 * server's threads to the run's. parse_command returns a command whose fields have passed their
 * checks, or throws BadCommand with the reason. CommandQueue keeps what is pushed in order under
 * its mutex; take hands over the whole batch at once, and close empties the queue for good.
 */
#include "vboard/web/web_control.h"

#include <nlohmann/json.hpp>

#include "vboard/command_line/value_text.h"
#include "vboard/input/serial_text.h"

namespace vboard::cli {

namespace {

// The result refers into `j` and lasts only as long as it does. A member given as null counts as
// present here, and the caller's type check refuses it.
const nlohmann::json& member(const nlohmann::json& j, const char* name) {
    const auto it = j.find(name);
    if (it == j.end()) throw BadCommand(std::string("\"") + name + "\" is missing");
    return *it;
}

}  // namespace

const char* speed_name(WebSpeed speed) {
    switch (speed) {
    case WebSpeed::X1: return "1x";
    case WebSpeed::X10: return "10x";
    case WebSpeed::Max: return "max";
    }
    return "?";
}

WebCommand parse_command(std::string_view body) {
    // With exceptions off, malformed text gives a discarded value, to be tested before anything is
    // looked up in it.
    const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) throw BadCommand("the body is not JSON");
    if (!j.is_object()) throw BadCommand("the body is not a JSON object");
    const nlohmann::json& command = member(j, "command");
    if (!command.is_string()) throw BadCommand("\"command\" is not a string");
    const std::string name = command.get<std::string>();

    // Starting as Tap leaves the "tap" branch nothing to set.
    WebCommand c{.kind = WebCommand::Kind::Tap};
    if (name == "tap") {
    } else if (name == "key") {
        c.kind = WebCommand::Kind::Key;
        const nlohmann::json& down = member(j, "down");
        if (!down.is_boolean()) throw BadCommand("\"down\" is not true or false");
        c.down = down.get<bool>();
    } else if (name == "adc") {
        c.kind = WebCommand::Kind::Adc;
        const nlohmann::json& volts = member(j, "volts");
        if (!volts.is_number()) throw BadCommand("\"volts\" is not a number");
        try {
            // A refused voltage is rethrown as BadCommand, so the caller has one kind of error to
            // catch for a bad body.
            c.volts = checked_volts(volts.get<double>(), volts.dump());
        } catch (const BadValue& e) {
            throw BadCommand(std::string("\"volts\": ") + e.what());
        }
    } else if (name == "pause") {
        c.kind = WebCommand::Kind::Pause;
    } else if (name == "resume") {
        c.kind = WebCommand::Kind::Resume;
    } else if (name == "reset") {
        c.kind = WebCommand::Kind::Reset;
    } else if (name == "speed") {
        c.kind = WebCommand::Kind::Speed;
        const nlohmann::json& speed = member(j, "speed");
        // A value that is no string, such as 10, equals none of the three and is refused by the
        // last branch.
        if (speed == "1x")
            c.speed = WebSpeed::X1;
        else if (speed == "10x")
            c.speed = WebSpeed::X10;
        else if (speed == "max")
            c.speed = WebSpeed::Max;
        else
            throw BadCommand("\"speed\" is not \"1x\", \"10x\" or \"max\"");
    } else if (name == "serial") {
        c.kind = WebCommand::Kind::Serial;
        const nlohmann::json& text = member(j, "text");
        if (!text.is_string()) throw BadCommand("\"text\" is not a string");
        c.bytes = text.get<std::string>();
        if (c.bytes.empty()) throw BadCommand("\"text\" is empty");
        // The bound counts UTF-8 bytes, not characters: "é" takes two.
        if (c.bytes.size() > kMaxSerialInputBytes)
            throw BadCommand("\"text\" is more than " + std::to_string(kMaxSerialInputBytes) + " bytes");
    } else {
        throw BadCommand("no command \"" + name + "\"");
    }
    return c;
}

void CommandQueue::push(const WebCommand& command) {
    {
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        commands_.push_back(command);
    }
    arrived_.notify_all();
}

void CommandQueue::close() {
    // Locals are destroyed in reverse order, so this must be declared before the lock to outlive
    // it.
    std::vector<WebCommand> dropped;  // their promises broken outside the lock
    const std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::exchange(commands_, {});
}

std::vector<WebCommand> CommandQueue::take(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Commands already queued end the wait at once; after a time-out the exchange returns an empty
    // vector.
    arrived_.wait_for(lock, timeout, [&] { return !commands_.empty(); });
    return std::exchange(commands_, {});
}

}  // namespace vboard::cli
