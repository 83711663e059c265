// Alignment, as the core checks it: the engine faults an unaligned access on
// ARMv6-M and for the exclusives; this names the access. CCR's STKALIGN
// decides how exception entry aligns the frame.
#include "emulated/frontend.h"
#include "emulated/thumb.h"

namespace vboard {

using namespace emu;

std::string emulated_frontend::unaligned_access(std::uint32_t pc)
{
    std::array<std::uint32_t, 16> r{};
    for (int i = 0; i <= 12; ++i)
        r[i] = reg(UC_ARM_REG_R0 + i);
    r[13] = reg(UC_ARM_REG_SP);
    r[14] = reg(UC_ARM_REG_LR);
    const std::uint16_t hw1 = code16(pc), hw2 = thumb::is_wide(hw1) ? code16(pc + 2) : 0;
    const thumb::alignment a = thumb::alignment_of(hw1, hw2);
    const auto range = thumb::access_of(hw1, hw2, pc, r);
    if (!range || a.unit < 2 || (range->lo & (a.unit - 1u)) == 0)
        return {};
    return "unaligned " + std::to_string(range->hi - range->lo) + "-byte access to " + hex(range->lo);
}

void emulated_frontend::ccr_written() { ccr_ = board_.bus().read(ccr_addr, 4); }

}  // namespace vboard
