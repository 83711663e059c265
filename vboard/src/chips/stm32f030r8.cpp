// The STM32F030R8: memory and core so far; its blocks come with their models.
#include "vboard/chips.h"

namespace vboard {

const chip_description& stm32f030r8()
{
    static const chip_description chip{
        .name = "stm32f030r8",
        .core = cortex_m0(32),
        .memory = {0x08000000, 64 * 1024, 0x20000000, 8 * 1024},
        .core_clock = "HCLK",
        .blocks = {},
        .gates = {},
        .pin_functions = {},
    };
    return chip;
}

}  // namespace vboard
