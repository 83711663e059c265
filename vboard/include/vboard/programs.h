// The programs the virtual board can run, with their board and parts.
#pragma once

#include "vboard/board.h"

#include <string_view>
#include <vector>

namespace vboard {

struct pin_use {
    std::string_view pin;
    std::string_view role;
};

struct program_info {
    std::string_view name;     // "level-probe"
    std::string_view chip;     // "stm32f302r8"
    std::string_view summary;
    std::vector<pin_use> pins;
    void (*add_parts)(board&);  // the modules on this program's pins
};

const std::vector<program_info>& programs();
const program_info* find_program(std::string_view name);

}  // namespace vboard
