// The STM32F401RE: memory and core so far; its blocks come with their models.
#include "vboard/chips.h"

namespace vboard {

const chip_description& stm32f401re()
{
    static const chip_description chip{
        .name = "stm32f401re",
        .core = cortex_m4f(85),
        .memory = {0x08000000, 512 * 1024, 0x20000000, 96 * 1024},
        .core_clock = "HCLK",
        .blocks = {},
        .gates = {},
        .pin_functions = {},
    };
    return chip;
}

}  // namespace vboard
