// The function that holds an address, as fault reports and profiles name it.
#include "image/symbols.h"

#include <gtest/gtest.h>

#include "board.h"
#include "images.h"

namespace vboard {
namespace symbols_test {

using Binding = Symbol::Binding;

TEST(Symbols, AFunctionWithAliasesIsNamedByItsGlobalDefinition) {
    // A vector table's default handler, as start-up files write it: one
    // function, with a weak alias for each handler a firmware may define.
    SymbolTable table;
    table.add({"WDT_IRQHandler", 0x100, 2, true, Binding::Weak});
    table.add({"I2S_IRQHandler", 0x100, 2, true, Binding::Weak});
    table.add({"Default_Handler", 0x100, 2, true, Binding::Global});
    table.add({"spin", 0x200, 4, true, Binding::Local});
    table.add({"ADC_IRQHandler", 0x200, 4, true, Binding::Weak});
    table.finish();
    EXPECT_EQ(table.describe(0x100), "Default_Handler");
    EXPECT_EQ(table.describe(0x202), "spin+0x2");
    // Every name is still found by name.
    EXPECT_EQ(table.find("I2S_IRQHandler")->address, 0x100u);
    EXPECT_EQ(table.find("ADC_IRQHandler")->address, 0x200u);
}

TEST(Symbols, AnAddressInNoFunctionIsNamedByItsMemory) {
    Board board;
    board.load(testing::test_image("debug"));
    struct Case {
        std::uint32_t address;
        const char* where;
    };
    for (const Case c : {Case{0x0007FFF0, "flash, in no function"}, Case{0x10000100, "RAM, in no function"},
                         Case{0x2007C010, "RAM, in no function"}, Case{0x1FFF0000, "the boot ROM"},
                         Case{0x4000C000, "a peripheral"}, Case{0xE000ED00, "the private peripheral bus"},
                         Case{0x30000000, "no memory"}, Case{0xFFFFFFF8, "no memory"}})
        EXPECT_EQ(board.where(c.address), c.where) << std::hex << c.address;
    EXPECT_EQ(board.describe(0x30000000), "0x30000000 (no memory)");
}

}  // namespace symbols_test
}  // namespace vboard
