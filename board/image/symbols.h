// The image's functions and variables by name, and the function that holds
// a code address. C++ names are demangled; firmware names with C linkage
// stand as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct Symbol {
    std::string name;
    std::uint32_t address;  // Thumb bit cleared for functions
    std::uint32_t size;
    bool is_function;
};

class SymbolTable {
public:
    void add(Symbol s);
    void finish();  // sorts; call once after the last add

    std::optional<Symbol> find(std::string_view name) const;
    // The function whose extent holds `address`, if any.
    const Symbol* function_at(std::uint32_t address) const;
    // Where the last variable that ends at or below `address` ends; 0 for none.
    std::uint32_t end_of_variables_below(std::uint32_t address) const;
    // "SysTick_Handler+0x4", or "?" where no function holds the address.
    std::string describe(std::uint32_t address) const;
    bool empty() const { return symbols_.empty(); }

private:
    std::vector<Symbol> symbols_;  // by name after finish()
    std::vector<Symbol> functions_;  // by address after finish()
};

}  // namespace vboard
