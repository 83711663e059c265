// Alignment and divide-by-zero checks Unicorn does not make. A block is
// scanned the first time it runs; each instruction in it that can fault
// gets a code hook of its own (the engine calls a hook only for the
// instructions in its range, but walks every hook at each call), and the
// block is translated again so that the hook is in it. The hook runs before
// the instruction, so a fault stops the core in front of it.
#include "emulated/frontend.h"
#include "emulated/thumb.h"

namespace vboard {

using namespace emu;

bool emulated_frontend::check_block(std::uint32_t addr, std::uint32_t size)
{
    if (core_.arch == core_arch::armv6m)
        return false;  // the engine checks every access; there is no divide
    const std::uint8_t* code = host(addr, size);
    if (code == nullptr)
        return false;
    const bool trap_unaligned = ccr_ & ccr_unalign_trp, trap_divide = ccr_ & ccr_div_0_trp;
    // The block starts with the ITSTATE the core holds now.
    const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    auto it = static_cast<std::uint8_t>(((xpsr >> 8) & 0xFC) | ((xpsr >> 25) & 3));
    bool added = false;
    for (std::uint32_t off = 0; off + 1 < size;) {
        const auto hw1 = static_cast<std::uint16_t>(code[off] | (code[off + 1] << 8));
        const bool wide = thumb::is_wide(hw1);
        const auto hw2 = wide && off + 3 < size ? static_cast<std::uint16_t>(code[off + 2] | (code[off + 3] << 8)) : 0;
        const std::uint32_t pc = addr + off;
        off += wide ? 4 : 2;
        if (const std::uint8_t next = thumb::it_state_of(hw1); next && !(it & 0xF)) {
            it = next;
            continue;
        }
        const auto cond = static_cast<std::uint8_t>((it & 0xF) ? it >> 4 : 0xE);
        it = thumb::it_advance(it);
        const thumb::alignment a = thumb::alignment_of(hw1, hw2);
        const bool site = (a.unit > 1 && !a.aligned_base && (a.always || trap_unaligned)) ||
                          (trap_divide && thumb::divisor_of(hw1, hw2));
        if (!site || !sites_.emplace(pc, cond).second)
            continue;
        uc_hook h{};
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_check), this, pc, pc),
              "cannot hook an instruction");
        added = true;
    }
    if (added) {
        retranslate_lo_ = retranslate_ ? std::min(retranslate_lo_, addr) : addr;
        retranslate_hi_ = retranslate_ ? std::max(retranslate_hi_, addr + size) : addr + size;
        retranslate_ = true;
    }
    return added;
}

void emulated_frontend::on_check(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    static_cast<emulated_frontend*>(user)->check_site(static_cast<std::uint32_t>(address));
}

void emulated_frontend::check_site(std::uint32_t pc)
{
    const auto site = sites_.find(pc);
    if (site == sites_.end() || !failure_.empty() || fault_)
        return;
    if (!thumb::condition_passed(site->second, reg(UC_ARM_REG_XPSR) >> 28))
        return;  // skipped inside an IT block: no access, no fault
    const std::uint16_t hw1 = code16(pc), hw2 = code16(pc + 2);
    if (const auto rm = thumb::divisor_of(hw1, hw2)) {
        if ((ccr_ & ccr_div_0_trp) && reg(UC_ARM_REG_R0 + static_cast<int>(*rm)) == 0)
            fault_here(core_fault::divide_by_zero, pc, std::string(hw1 & 0x20 ? "UDIV" : "SDIV") + " by zero");
        return;
    }
    const thumb::alignment a = thumb::alignment_of(hw1, hw2);
    if (a.unit > 1 && (a.always || (ccr_ & ccr_unalign_trp))) {
        std::string what = unaligned_access(pc);
        if (!what.empty())
            fault_here(core_fault::unaligned, pc, std::move(what));
    }
}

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

void emulated_frontend::ccr_written()
{
    const std::uint32_t ccr = board_.bus().read(ccr_addr, 4);
    const bool traps_changed = (ccr ^ ccr_) & (ccr_unalign_trp | ccr_div_0_trp);
    ccr_ = ccr;
    // Every block is scanned again when it next runs. As on the chip, the
    // rest of this block may run under the old setting: a DSB and an ISB
    // after the write make the change certain.
    if (traps_changed)
        blocks_.fill(block_entry{});
}

}  // namespace vboard
