// The chips the virtual board knows: their memory, their models on the bus.
#pragma once

#include "vboard/board.h"

#include <cstdint>
#include <string_view>

namespace vboard {

struct chip_info {
    std::string_view name;  // "stm32f302r8"
    std::string_view core;  // "cortex-m4f", "cortex-m0"
    std::uint32_t flash_base, flash_size;
    std::uint32_t sram_base, sram_size;
};

// nullptr for an unknown chip name.
const chip_info* find_chip(std::string_view name);

// Puts the chip's peripheral models on the board's bus.
void build_chip(board& b);

}  // namespace vboard
