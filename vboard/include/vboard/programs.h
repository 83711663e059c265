// The programs the virtual board can run, with their board and parts.
#pragma once

#include "vboard/board.h"
#include "vboard/parts.h"

#include <string_view>
#include <vector>

namespace vboard {

struct pin_use {
    std::string_view pin;
    std::string_view role;
};

// The terminal a Nucleo-64 board's USB bridge puts on USART2: the console of
// every program, and of an image run without one.
inline constexpr std::string_view board_console = "terminal:tx=PA2,rx=PA3";

struct program_info {
    std::string_view name;     // "level-probe"
    std::string_view chip;     // "stm32f302r8"
    std::string_view summary;
    std::vector<pin_use> pins;
    std::vector<std::string_view> parts;  // the modules on this program's pins, as --part words
    // warnings its firmware causes by itself, as the README explains them (a prefix of the message)
    std::vector<std::string_view> known_warnings{};
};

const std::vector<program_info>& programs();
const program_info* find_program(std::string_view name);
// The boards whose chip has models, so that an image can run: "stm32f302r8".
std::vector<std::string> modelled_boards();
// A program's parts, or for an image without one the board's console.
std::vector<part_placement> default_parts(const program_info* program);

}  // namespace vboard
