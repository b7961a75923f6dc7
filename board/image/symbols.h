// The image's functions and variables by name, and the function that holds
// a code address. C++ names are demangled; firmware names with C linkage
// stand as they are.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vboard {

struct Symbol {
    // Several names may stand for one function: a global definition beside
    // weak aliases (the default handlers of a vector table), or local ones.
    enum class Binding : std::uint8_t { Global, Local, Weak };

    std::string name;
    std::uint32_t address;  // Thumb bit cleared for functions
    std::uint32_t size;
    bool is_function;
    Binding binding = Binding::Global;
};

class SymbolTable {
public:
    void add(Symbol s);
    void finish();  // sorts; call once after the last add
    // A global name with an address and no type: what a linker script
    // defines (__stack_top, end). Apart from the variables, which it is not.
    void add_mark(std::string name, std::uint32_t address) { marks_.emplace(std::move(name), address); }
    std::optional<std::uint32_t> find_mark(std::string_view name) const;

    std::optional<Symbol> find(std::string_view name) const;
    // The function whose extent holds `address`, if any; where several names
    // stand for it, the global one (then a local one, then a weak alias),
    // the first in name order among equals.
    const Symbol* function_at(std::uint32_t address) const;
    // Where the last variable that ends at or below `address` ends; 0 for none.
    std::uint32_t end_of_variables_below(std::uint32_t address) const;
    // "SysTick_Handler+0x4", or empty where no function holds the address.
    std::string describe(std::uint32_t address) const;
    bool empty() const { return symbols_.empty(); }

private:
    std::vector<Symbol> symbols_;  // by name after finish()
    std::vector<Symbol> functions_;  // by address after finish(), one name each
    std::map<std::string, std::uint32_t, std::less<>> marks_;
};

}  // namespace vboard
