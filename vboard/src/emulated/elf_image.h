// An ARM image as the board's flash receives it, checked against the chip's
// memory before anything runs.
#pragma once

#include "vboard/chips.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vboard {

struct elf_function {
    std::uint32_t addr;  // Thumb bit cleared
    std::uint32_t size;
    std::string name;
};

struct elf_image {
    std::uint32_t entry = 0;
    std::uint32_t initial_sp = 0;    // word 0 of the vector table
    std::uint32_t reset_vector = 0;  // word 1, Thumb bit set
    std::vector<std::uint8_t> flash;  // the chip's whole flash; erased bytes read 0xFF
    std::vector<elf_function> functions;  // sorted by address, from the symbol table if any

    // "0x0800012c (main+0x1c)", or the bare address outside every function.
    std::string describe(std::uint32_t pc) const;
};

// Checks and loads an image for chip. Throws image_error with a one-line
// reason that starts with name.
elf_image parse_elf(std::span<const std::uint8_t> bytes, const chip_description& chip, const std::string& name);
elf_image load_elf(const std::string& path, const chip_description& chip);

}  // namespace vboard
