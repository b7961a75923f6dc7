/*
 * Answers lookups by name and by address from two sorted vectors. add() fills them unsorted and
 * finish() orders them, so find(), function_at() and describe() can be relied on only after
 * finish(); marks live in a map of their own and need no sorting.
 */
#include "image/symbols.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

namespace vboard {

void SymbolTable::add(Symbol s) {
    // Copied first, because the line below moves the symbol away.
    if (s.is_function) functions_.push_back(s);
    symbols_.push_back(std::move(s));
}

void SymbolTable::finish() {
    std::sort(symbols_.begin(), symbols_.end(),
              [](const Symbol& a, const Symbol& b) { return a.name < b.name; });
    // Binding's enumerators stand in order of preference, so at one address a global name sorts
    // first.
    std::sort(functions_.begin(), functions_.end(), [](const Symbol& a, const Symbol& b) {
        return std::tie(a.address, a.binding, a.name) < std::tie(b.address, b.binding, b.name);
    });
    // One name an address: the first, the most telling by the order above.
    functions_.erase(std::unique(functions_.begin(), functions_.end(),
                                 [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
                     functions_.end());
}

std::optional<Symbol> SymbolTable::find(std::string_view name) const {
    auto it = std::lower_bound(symbols_.begin(), symbols_.end(), name,
                               [](const Symbol& s, std::string_view n) { return s.name < n; });
    if (it == symbols_.end() || it->name != name) return std::nullopt;
    return *it;
}

std::optional<std::uint32_t> SymbolTable::find_mark(std::string_view name) const {
    const auto it = marks_.find(name);
    if (it == marks_.end()) return std::nullopt;
    return it->second;
}

const Symbol* SymbolTable::function_at(std::uint32_t address) const {
    auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                               [](std::uint32_t a, const Symbol& s) { return a < s.address; });
    if (it == functions_.begin()) return nullptr;
    const Symbol& f = *(it - 1);
    // A function of size 0 still covers one Thumb halfword.
    const std::uint32_t extent = std::max<std::uint32_t>(f.size, 2);
    return address - f.address < extent ? &f : nullptr;
}

std::uint32_t SymbolTable::end_of_variables_below(std::uint32_t address) const {
    std::uint32_t end = 0;
    // The vector is in name order, so every entry is looked at; the sum takes 64 bits so that it
    // cannot wrap.
    for (const Symbol& s : symbols_) {
        const std::uint64_t e = std::uint64_t{s.address} + s.size;
        if (!s.is_function && e <= address && e > end) end = static_cast<std::uint32_t>(e);
    }
    return end;
}

std::string SymbolTable::describe(std::uint32_t address) const {
    const Symbol* f = function_at(address);
    if (!f) return std::string();
    if (address == f->address) return f->name;
    char offset[16];
    // With the function at 0x100, address 0x104 gives "+0x4".
    std::snprintf(offset, sizeof offset, "+0x%x", address - f->address);
    return f->name + offset;
}

}  // namespace vboard
