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
        const auto hw2 = static_cast<std::uint16_t>(wide && off + 3 < size ? code[off + 2] | (code[off + 3] << 8) : 0);
        const std::uint32_t pc = addr + off;
        off += wide ? 4 : 2;
        if (const std::uint8_t next = thumb::it_state_of(hw1); next && !(it & 0xF)) {
            it = next;
            continue;
        }
        const auto cond = static_cast<std::uint8_t>((it & 0xF) ? it >> 4 : 0xE);
        it = thumb::it_advance(it);
        const thumb::alignment a = thumb::alignment_of(hw1, hw2);
        const auto divisor = thumb::divisor_of(hw1, hw2);
        const bool site = (a.unit > 1 && !a.aligned_base && (a.always || trap_unaligned)) || (trap_divide && divisor);
        if (!site || !hooked_.insert(pc).second)
            continue;
        check_site& s = sites_.emplace_back(check_site{this, pc, hw1, hw2, cond, a, divisor});
        uc_hook h{};
        check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_check), &s, pc, pc),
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

void emulated_frontend::on_check(uc_engine*, std::uint64_t, std::uint32_t, void* user)
{
    const auto& site = *static_cast<const check_site*>(user);
    site.self->check_instruction(site);
}

void emulated_frontend::check_instruction(const check_site& s)
{
    if (!failure_.empty() || fault_)
        return;
    // Skipped inside an IT block: no access, no fault. Unicorn 2.1 does not
    // call the hook for it at all; the flags say so whatever the engine does.
    if (s.cond != 0xE && !thumb::condition_passed(s.cond, reg(UC_ARM_REG_XPSR) >> 28))
        return;
    if (s.divisor) {
        if ((ccr_ & ccr_div_0_trp) && reg(UC_ARM_REG_R0 + static_cast<int>(*s.divisor)) == 0)
            fault_here(core_fault::divide_by_zero, s.pc, std::string(s.hw1 & 0x20 ? "UDIV" : "SDIV") + " by zero");
        return;
    }
    if (s.alignment.unit < 2 || !(s.alignment.always || (ccr_ & ccr_unalign_trp)))
        return;
    // Only the registers the address is made of: this runs before every checked instruction.
    const auto range = thumb::access_at(s.hw1, s.hw2, s.pc, [this](unsigned i) { return core_reg(i); });
    if (range && (range->lo & (s.alignment.unit - 1u)))
        fault_here(core_fault::unaligned, s.pc, unaligned_access(s.pc));
}

std::string emulated_frontend::unaligned_access(std::uint32_t pc)
{
    const std::uint16_t hw1 = code16(pc), hw2 = thumb::is_wide(hw1) ? code16(pc + 2) : 0;
    const thumb::alignment a = thumb::alignment_of(hw1, hw2);
    const auto range = thumb::access_at(hw1, hw2, pc, [this](unsigned i) { return core_reg(i); });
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
