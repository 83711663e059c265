// What the emulated core needs to know of Thumb code on its own: how many
// instructions a block holds, and which bytes a load or store touches.
#pragma once

#include <array>
#include <bit>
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

// The same with r(i) giving register i, read only when the address needs it.
template <typename Regs>
std::optional<byte_range> access_at(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc, Regs&& r)
{
    auto span = [](std::uint32_t a, std::uint32_t n) { return byte_range{a, a + n}; };
    const std::uint32_t literal_base = (pc + 4) & ~3u;

    if (!is_wide(hw1)) {
        const unsigned rn3 = (hw1 >> 3) & 7;
        if ((hw1 & 0xF800) == 0x4800)  // LDR Rt, [PC, #imm8*4]
            return span(literal_base + (hw1 & 0xFF) * 4u, 4);
        if ((hw1 & 0xF000) == 0x5000) {  // STR/STRH/STRB/LDRSB/LDR/LDRH/LDRB/LDRSH [Rn, Rm]
            static constexpr std::uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            return span(r(rn3) + r((hw1 >> 6) & 7), sizes[(hw1 >> 9) & 7]);
        }
        if ((hw1 & 0xE000) == 0x6000) {  // STR/LDR(B) [Rn, #imm5]
            const bool byte = hw1 & 0x1000;
            const std::uint32_t imm5 = (hw1 >> 6) & 31;
            return span(r(rn3) + (byte ? imm5 : imm5 * 4), byte ? 1 : 4);
        }
        if ((hw1 & 0xF000) == 0x8000)  // STRH/LDRH [Rn, #imm5*2]
            return span(r(rn3) + ((hw1 >> 6) & 31) * 2u, 2);
        if ((hw1 & 0xF000) == 0x9000)  // STR/LDR [SP, #imm8*4]
            return span(r(13) + (hw1 & 0xFF) * 4u, 4);
        if ((hw1 & 0xFE00) == 0xB400 || (hw1 & 0xFE00) == 0xBC00) {  // PUSH / POP
            const auto n = static_cast<std::uint32_t>(std::popcount(hw1 & 0x1FFu)) * 4;
            return (hw1 & 0x0800) ? span(r(13), n) : span(r(13) - n, n);
        }
        if ((hw1 & 0xF000) == 0xC000)  // STM/LDM Rn!, {list}
            return span(r((hw1 >> 8) & 7), static_cast<std::uint32_t>(std::popcount(hw1 & 0xFFu)) * 4);
        return std::nullopt;
    }

    const unsigned rn = hw1 & 0xF;
    const std::uint32_t base = rn == 15 ? literal_base : r(rn);
    if ((hw1 & 0xFE00) == 0xF800) {  // load/store single, T32
        const unsigned sz = (hw1 >> 5) & 3;
        if (sz == 3)
            return std::nullopt;
        const std::uint32_t n = 1u << sz;
        if (rn == 15) {
            const std::uint32_t imm12 = hw2 & 0xFFF;
            return span((hw1 & 0x80) ? base + imm12 : base - imm12, n);
        }
        if (hw1 & 0x80)
            return span(base + (hw2 & 0xFFF), n);
        if (hw2 & 0x800) {
            const std::uint32_t imm8 = hw2 & 0xFF;
            const bool index = hw2 & 0x400, add = hw2 & 0x200;
            return span(index ? (add ? base + imm8 : base - imm8) : base, n);
        }
        if ((hw2 & 0xFC0) == 0)
            return span(base + (r(hw2 & 0xF) << ((hw2 >> 4) & 3)), n);
        return std::nullopt;
    }
    if ((hw1 & 0xFE40) == 0xE800) {  // LDM/STM (IA or DB)
        const auto n = static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(hw2))) * 4;
        return ((hw1 >> 7) & 3) == 2 ? span(base - n, n) : span(base, n);
    }
    if ((hw1 & 0xFE40) == 0xE840) {  // LDRD/STRD, exclusives, table branches
        const bool index = hw1 & 0x100, add = hw1 & 0x80, wback = hw1 & 0x20;
        if (index || wback) {
            const std::uint32_t imm = (hw2 & 0xFF) * 4u;
            return span(index ? (add ? base + imm : base - imm) : base, 8);
        }
        if (!add)  // LDREX/STREX
            return span(base + (hw2 & 0xFF) * 4u, 4);
        switch ((hw2 >> 4) & 0xF) {
        case 0: return span(base + r(hw2 & 0xF), 1);       // TBB
        case 1: return span(base + r(hw2 & 0xF) * 2, 2);   // TBH
        case 4: return span(base, 1);                      // LDREXB/STREXB
        case 5: return span(base, 2);                      // LDREXH/STREXH
        default: return std::nullopt;
        }
    }
    if ((hw1 & 0xFF20) == 0xED00) {  // VLDR/VSTR
        const std::uint32_t imm = (hw2 & 0xFF) * 4u;
        return span((hw1 & 0x80) ? base + imm : base - imm, (hw2 & 0x100) ? 8 : 4);
    }
    if ((hw1 & 0xFE00) == 0xEC00 && (hw1 & 0xFFE0) != 0xEC40) {  // VLDM/VSTM/VPUSH/VPOP
        const std::uint32_t n = (hw2 & 0xFF) * 4u;
        return (hw1 & 0x100) ? span(base - n, n) : span(base, n);
    }
    return std::nullopt;
}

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
