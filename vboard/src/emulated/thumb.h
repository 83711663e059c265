// What the emulated core needs to know of Thumb code on its own: how many
// instructions a block holds, and which bytes a load or store touches.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace vboard::thumb {

// A halfword that starts a 32-bit Thumb-2 instruction.
constexpr bool is_wide(std::uint16_t hw) { return (hw & 0xF800) >= 0xE800; }

// Instructions in size bytes of code (halfwords, little-endian).
unsigned count(const std::uint8_t* code, std::uint32_t size);

struct byte_range {
    std::uint32_t lo, hi;  // [lo, hi), modulo 2^32
    bool contains(std::uint32_t a) const { return a - lo < hi - lo; }
};

// The bytes the load or store at pc reaches with the registers as they are
// (r[13] the current SP, r[15] unused); nullopt for any other instruction.
std::optional<byte_range> access_of(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc,
                                    const std::array<std::uint32_t, 16>& r);

// What a load or store asks of its address on ARMv7-M. 'unit' is the
// alignment it needs (1, 2 or 4; 0: not a load or store); 'always' when it
// faults unaligned whatever CCR.UNALIGN_TRP says (LDRD, LDM, PUSH, the
// exclusives, VLDR...); 'aligned_base' when its address is always a multiple
// of the unit (SP or the word-aligned PC plus a multiple of 4).
struct alignment {
    std::uint8_t unit = 0;
    bool always = false;
    bool aligned_base = false;
};
alignment alignment_of(std::uint16_t hw1, std::uint16_t hw2);

// SDIV or UDIV: the register holding the divisor.
std::optional<unsigned> divisor_of(std::uint16_t hw1, std::uint16_t hw2);

// IT: the first condition and mask (ITSTATE's eight bits); 0 for any other instruction.
constexpr std::uint8_t it_state_of(std::uint16_t hw) { return (hw & 0xFF00) == 0xBF00 && (hw & 0xF) ? hw & 0xFF : 0; }
// ITSTATE after one instruction of its block.
constexpr std::uint8_t it_advance(std::uint8_t it) { return (it & 0x7) == 0 ? 0 : (it & 0xE0) | ((it << 1) & 0x1F); }
// Whether the condition passes with the flags NZCV (APSR bits 31..28 in bits 3..0).
bool condition_passed(unsigned cond, unsigned nzcv);

}  // namespace vboard::thumb
