#include "vboard/chips.h"

#include <array>
#include <stdexcept>

namespace vboard {
namespace {

constexpr std::array<chip_info, 3> known_chips{{
    {"stm32f302r8", "cortex-m4f", 0x08000000, 64 * 1024, 0x20000000, 16 * 1024},
    {"stm32f030r8", "cortex-m0", 0x08000000, 64 * 1024, 0x20000000, 8 * 1024},
    {"stm32f401re", "cortex-m4f", 0x08000000, 512 * 1024, 0x20000000, 96 * 1024},
}};

}  // namespace

const chip_info* find_chip(std::string_view name)
{
    for (const auto& c : known_chips)
        if (c.name == name)
            return &c;
    return nullptr;
}

void build_stm32f302r8(board& b);

void build_chip(board& b)
{
    if (b.chip() == "stm32f302r8")
        return build_stm32f302r8(b);
    throw std::invalid_argument("the virtual board has no models for " + b.chip() + " yet");
}

}  // namespace vboard
