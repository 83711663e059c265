#include "emulated/thumb.h"

#include <bit>

namespace vboard::thumb {

unsigned count(const std::uint8_t* code, std::uint32_t size)
{
    unsigned n = 0;
    for (std::uint32_t off = 0; off + 1 < size; ++n) {
        const auto hw = static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
        off += is_wide(hw) ? 4 : 2;
    }
    return n;
}

std::optional<byte_range> access_of(std::uint16_t hw1, std::uint16_t hw2, std::uint32_t pc,
                                    const std::array<std::uint32_t, 16>& r)
{
    return access_at(hw1, hw2, pc, [&](unsigned i) { return r[i]; });
}

alignment alignment_of(std::uint16_t hw1, std::uint16_t hw2)
{
    if (!is_wide(hw1)) {
        if ((hw1 & 0xF800) == 0x4800)  // LDR literal
            return {4, false, true};
        if ((hw1 & 0xF000) == 0x5000) {
            static constexpr std::uint8_t sizes[8] = {4, 2, 1, 1, 4, 2, 1, 2};
            return {sizes[(hw1 >> 9) & 7]};
        }
        if ((hw1 & 0xE000) == 0x6000)
            return {static_cast<std::uint8_t>((hw1 & 0x1000) ? 1 : 4)};
        if ((hw1 & 0xF000) == 0x8000)
            return {2};
        if ((hw1 & 0xF000) == 0x9000)
            return {4, false, true};
        if ((hw1 & 0xFE00) == 0xB400 || (hw1 & 0xFE00) == 0xBC00)  // PUSH / POP
            return {4, true, true};
        if ((hw1 & 0xF000) == 0xC000)
            return {4, true};
        return {};
    }
    const unsigned rn = hw1 & 0xF;
    const bool sp_or_pc = rn == 13 || rn == 15;
    if ((hw1 & 0xFE00) == 0xF800) {
        const unsigned sz = (hw1 >> 5) & 3;
        const bool load = hw1 & 0x10;
        if (sz == 3 || (load && sz < 2 && ((hw2 >> 12) & 0xF) == 15))  // preload hints
            return {};
        if (!(hw1 & 0x80) && rn != 15 && !(hw2 & 0x800) && (hw2 & 0xFC0) != 0)
            return {};
        return {static_cast<std::uint8_t>(1u << sz)};
    }
    if ((hw1 & 0xFE40) == 0xE800)  // LDM/STM
        return {4, true, rn == 13};
    if ((hw1 & 0xFE40) == 0xE840) {
        const bool index = hw1 & 0x100, add = hw1 & 0x80, wback = hw1 & 0x20;
        if (index || wback)  // LDRD/STRD
            return {4, true, sp_or_pc};
        if (!add)  // LDREX/STREX
            return {4, true};
        switch ((hw2 >> 4) & 0xF) {
        case 0: return {1};          // TBB
        case 1: return {2};          // TBH
        case 4: return {1, true};    // LDREXB/STREXB
        case 5: return {2, true};    // LDREXH/STREXH
        default: return {};
        }
    }
    if ((hw1 & 0xFF20) == 0xED00)  // VLDR/VSTR
        return {4, true, sp_or_pc};
    if ((hw1 & 0xFE00) == 0xEC00 && (hw1 & 0xFFE0) != 0xEC40)  // VLDM/VSTM/VPUSH/VPOP
        return {4, true, rn == 13};
    return {};
}

std::optional<unsigned> divisor_of(std::uint16_t hw1, std::uint16_t hw2)
{
    if (((hw1 & 0xFFF0) == 0xFB90 || (hw1 & 0xFFF0) == 0xFBB0) && (hw2 & 0xF0F0) == 0xF0F0)
        return hw2 & 0xF;
    return std::nullopt;
}

bool condition_passed(unsigned cond, unsigned nzcv)
{
    const bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
    bool r = false;
    switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: return true;
    }
    return (cond & 1) ? !r : r;
}

}  // namespace vboard::thumb
