/*
 * Charges the clock's advance to a tree of call stacks and turns that tree into tables and flame
 * graph lines. Each block_begins() first lets finish() charge the elapsed cycles to the node left
 * current by the previous block, then moves current_ to the new block's node. A node stands for a
 * function reached by one particular path, so functions() has to add up a function's nodes, while
 * folded() prints them apart. A caller that wants the last block's time in the results calls
 * finish() before reading them.
 */
#include "profiler.h"

#include <algorithm>
#include <cstdio>

namespace vboard {

namespace {
constexpr const char* kUnknown = "(unknown)";
}

Profiler::Profiler(const SymbolTable& symbols, Cycles now) : symbols_(symbols), last_(now) {
    // Node 0 is the root, with no function. Cycles before the first block land here: they count in
    // total_ but in no function's row.
    nodes_.push_back(Node{-1, -1, 0, {}});
}

// Functions are told apart by name, so two symbols of the same name share one entry. The new
// number indexes both names_ and calls_, which must grow together.
int Profiler::index_of(const Symbol* f) {
    const std::string_view name = f ? std::string_view(f->name) : std::string_view(kUnknown);
    if (const auto it = index_.find(name); it != index_.end()) return it->second;
    const int n = static_cast<int>(names_.size());
    names_.emplace_back(name);
    index_.emplace(std::string(name), n);
    calls_.push_back(0);
    return n;
}

int Profiler::child(int node, int function) {
    if (const auto it = nodes_[node].children.find(function); it != nodes_[node].children.end()) return it->second;
    const int n = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{function, node, 0, {}});
    // The push_back may have moved the nodes, so the parent is looked up again by index; a
    // reference taken before it would dangle.
    nodes_[node].children.emplace(function, n);
    return n;
}

void Profiler::block_begins(std::uint32_t address, std::uint32_t, Cycles now) {
    // Must come before current_ changes, or the previous block's cycles would go to the new
    // function.
    finish(now);
    const Symbol* f = symbols_.function_at(address);
    const int function = index_of(f);
    if (nodes_[current_].function == function) return;
    if (f && f->address == address) {
        ++calls_[function];
        current_ = child(current_, function);
        return;
    }
    // A return to a function further down, or a jump into one that is not.
    for (int n = current_; n > 0; n = nodes_[n].parent) {
        if (nodes_[n].function == function) {
            current_ = n;
            return;
        }
    }
    current_ = child(current_, function);
}

void Profiler::finish(Cycles now) {
    // Keeps last_ from going back, and makes a second call at the same time add nothing.
    if (now <= last_) return;
    nodes_[current_].self += now - last_;
    total_ += now - last_;
    last_ = now;
}

std::vector<FunctionProfile> Profiler::functions() const {
    std::vector<FunctionProfile> out(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) out[i] = {names_[i], 0, calls_[i]};
    for (const Node& n : nodes_)
        if (n.function >= 0) out[n.function].self += n.self;
    // Stable, so functions with equal cycles stay in the order they were first seen.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.self > b.self; });
    return out;
}

std::string Profiler::folded() const {
    std::vector<std::string> lines;
    for (std::size_t i = 1; i < nodes_.size(); ++i) {
        if (nodes_[i].self == 0) continue;
        std::string stack;
        // Walks from the leaf up to the root, putting each name in front, so the outermost
        // function comes first.
        for (int n = static_cast<int>(i); n > 0; n = nodes_[n].parent)
            stack = names_[nodes_[n].function] + (stack.empty() ? "" : ";") + stack;
        lines.push_back(stack + " " + std::to_string(nodes_[i].self));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

std::string Profiler::report() const {
    const std::vector<FunctionProfile> fs = functions();
    std::size_t width = 8;
    for (const auto& f : fs) width = std::max(width, f.name.size());
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "%-*s %14s %7s %10s\n", static_cast<int>(width), "function", "self cycles",
                  "share", "calls");
    out += line;
    for (const auto& f : fs) {
        // An empty profile shows 0% rather than dividing by zero.
        const double share = total_ ? 100.0 * static_cast<double>(f.self) / static_cast<double>(total_) : 0.0;
        std::snprintf(line, sizeof line, "%-*s %14llu %6.2f%% %10llu\n", static_cast<int>(width), f.name.c_str(),
                      static_cast<unsigned long long>(f.self), share, static_cast<unsigned long long>(f.calls));
        out += line;
    }
    std::snprintf(line, sizeof line, "%-*s %14llu %6.2f%%\n", static_cast<int>(width), "total",
                  static_cast<unsigned long long>(total_), total_ ? 100.0 : 0.0);
    return out + line;
}

}  // namespace vboard
