// Exception entry and return: the stacked frame, EXC_RETURN, the vector table.
#include "emulated/frontend.h"

#include <cstdio>

namespace vboard {

using namespace emu;

bool emulated_frontend::take_interrupt(std::uint32_t return_addr)
{
    masked_pending_ = false;
    interrupt_controller* ic = board_.interrupts();
    if (ic == nullptr)
        return false;
    const bool primask = masked();
    const auto exc = ic->next_exception(primask);
    if (!exc) {
        // Pending but masked: watch every block for the unmask.
        masked_pending_ = primask && ic->next_exception(false).has_value();
        return false;
    }
    enter_exception(*exc, return_addr);
    return true;
}

std::uint32_t emulated_frontend::vector_table()
{
    if (!core_.vtor)
        return 0;  // without VTOR (ARMv6-M) the table is at address 0
    return board_.bus().read(vtor_addr, 4);
}

void emulated_frontend::enter_exception(unsigned exc, std::uint32_t return_addr)
{
    const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const std::uint32_t control = reg(UC_ARM_REG_CONTROL);
    const bool from_thread = (xpsr & 0x1FF) == 0;
    const bool on_psp = from_thread && (control & control_spsel);
    const bool fp = core_.fpu && (control & control_fpca);
    const std::uint32_t sp = reg(UC_ARM_REG_SP);
    const std::uint32_t frame_size = fp ? 0x68 : 0x20;
    // 8-byte aligned frame (CCR.STKALIGN); xPSR bit 9 records the realignment.
    const std::uint32_t frame = (sp - frame_size) & ~7u;
    const std::uint32_t realigned = ((sp - frame_size) & 4) ? xpsr_spalign : 0;

    const std::uint32_t table = vector_table();
    const std::uint8_t* vp = host(table + 4 * exc, 4);
    const std::uint32_t vector = vp ? load32(vp) : 0;
    const std::uint32_t target = vector & ~1u;
    if (vp == nullptr || (vector & 1) == 0 || host(target, 2) == nullptr)
        throw run_error("exception " + std::to_string(exc) + ": vector " + hex(vector) + " at " +
                        hex(table + 4 * exc) + " is not a Thumb address in memory");

    std::uint8_t* out = ram_at(frame, frame_size);
    if (out == nullptr)
        throw run_error("exception " + std::to_string(exc) + ": the stack frame at " + hex(frame) +
                        " lies outside SRAM (SP " + hex(sp) + ")");
    static constexpr int saved[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i)
        store32(out + 4 * i, reg(saved[i]));
    store32(out + 24, return_addr & ~1u);
    store32(out + 28, (xpsr & ~xpsr_spalign) | realigned);
    if (fp) {
        for (int d = 0; d < 8; ++d) {
            std::uint64_t v = 0;
            uc_reg_read(uc_, UC_ARM_REG_D0 + d, &v);
            store32(out + 32 + 8 * d, static_cast<std::uint32_t>(v));
            store32(out + 36 + 8 * d, static_cast<std::uint32_t>(v >> 32));
        }
        store32(out + 96, reg(UC_ARM_REG_FPSCR));
        store32(out + 100, 0);
    }

    if (on_psp) {
        set_reg(UC_ARM_REG_PSP, frame);
        set_reg(UC_ARM_REG_CONTROL, control & ~control_spsel);  // thread mode: now on MSP
    } else {
        set_reg(UC_ARM_REG_SP, frame);
    }
    set_reg(UC_ARM_REG_XPSR_NZCVQG, (xpsr & xpsr_apsr) | xpsr_t | exc);
    // Writing IPSR leaves Unicorn's cached handler-mode flag stale; an
    // APSR write refreshes it, so that a branch to EXC_RETURN is seen.
    set_reg(UC_ARM_REG_APSR_NZCV, reg(UC_ARM_REG_APSR_NZCV));
    if (fp)
        set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~control_fpca);
    set_reg(UC_ARM_REG_LR,
            0xFFFFFFE1u | (fp ? 0 : 0x10u) | (from_thread ? 0x8u : 0) | (on_psp ? 0x4u : 0));
    set_reg(UC_ARM_REG_PC, vector);

    board_.interrupts()->enter(exc);
    active_.push_back(exc);
    ++io_count_;
    cycles_ += core_.exception_entry_cycles;
    poll_.forget();
}

void emulated_frontend::exception_return(std::uint32_t exc_return)
{
    const std::uint32_t ipsr = reg(UC_ARM_REG_IPSR) & 0x1FF;
    const bool to_thread = exc_return & 0x8;
    const bool to_psp = exc_return & 0x4;
    const bool fp = !(exc_return & 0x10);
    const unsigned low = exc_return & 0xF;
    if ((exc_return & 0xFFFFFFE0u) != 0xFFFFFFE0u || !(low == 1 || low == 9 || low == 0xD) || (fp && !core_.fpu) ||
        (to_psp && !to_thread))
        throw run_error("exception return with the invalid EXC_RETURN " + hex(exc_return));
    if (active_.empty() || active_.back() != ipsr)
        throw run_error("exception return from exception " + std::to_string(ipsr) +
                        ", which the core did not enter");

    const std::uint32_t sp = to_psp ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
    const std::uint32_t frame_size = fp ? 0x68 : 0x20;
    const std::uint8_t* in = ram_at(sp, frame_size);
    if (in == nullptr)
        throw run_error("exception return: the stack frame at " + hex(sp) + " lies outside SRAM");
    const std::uint32_t xpsr = load32(in + 28);
    const std::uint32_t ret_pc = load32(in + 24);
    const unsigned to_exc = xpsr & 0x1FF;
    if ((to_exc == 0) != to_thread)
        throw run_error("exception return: EXC_RETURN " + hex(exc_return) + " does not match the stacked IPSR " +
                        std::to_string(to_exc));
    if (!(xpsr & xpsr_t))
        throw run_error("exception return to " + hex(ret_pc) + " with the stacked Thumb bit clear");

    static constexpr int saved[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                    UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i)
        set_reg(saved[i], load32(in + 4 * i));
    if (fp) {
        for (int d = 0; d < 8; ++d) {
            const std::uint64_t v = load32(in + 32 + 8 * d) | (std::uint64_t(load32(in + 36 + 8 * d)) << 32);
            uc_reg_write(uc_, UC_ARM_REG_D0 + d, &v);
        }
        set_reg(UC_ARM_REG_FPSCR, load32(in + 96));
    }
    const std::uint32_t new_sp = sp + frame_size + ((xpsr & xpsr_spalign) ? 4 : 0);

    // No mode-flag refresh here: stale flags after a return to thread
    // mode change nothing a program does, and the next entry refreshes them.
    set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr & ~xpsr_spalign);
    std::uint32_t control = reg(UC_ARM_REG_CONTROL) & ~control_fpca;
    if (fp)
        control |= control_fpca;
    if (to_psp) {
        set_reg(UC_ARM_REG_CONTROL, control | control_spsel);  // back in thread mode: SP is PSP
        set_reg(UC_ARM_REG_SP, new_sp);
    } else {
        set_reg(UC_ARM_REG_CONTROL, control);
        set_reg(UC_ARM_REG_SP, new_sp);
    }
    set_reg(UC_ARM_REG_PC, ret_pc | 1u);

    active_.pop_back();
    board_.interrupts()->leave(ipsr);
    ++io_count_;
    cycles_ += core_.exception_return_cycles;
    poll_.forget();
    // Something may be pending behind this handler (tail-chaining).
    attention_ = true;
    due_ = deadline_ = 0;
}

void emulated_frontend::on_intr(uc_engine*, std::uint32_t intno, void* user)
{
    static_cast<emulated_frontend*>(user)->interrupt(intno);
}

void emulated_frontend::interrupt(std::uint32_t intno)
{
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    try {
        // A handler's branch to EXC_RETURN (seen as one thanks to the mode
        // flags refreshed at entry).
        if (intno == excp_exception_exit && pc >= 0xFFFFFF00u && !active_.empty()) {
            exception_return(pc | 1u);
            return;
        }
        switch (intno) {
        case excp_swi: fail("svc at PC " + image_.describe(pc - 2) + ": the board models no SVCall"); return;
        case excp_bkpt:
            fail("bkpt at PC " + image_.describe(pc) + " with no debugger attached (a HardFault on the board)");
            return;
        case excp_prefetch_abort: fail("instruction fetch fault at " + hex(pc)); return;
        default:
            fail("CPU exception " + std::to_string(intno) + " at PC " + image_.describe(pc));
            return;
        }
    } catch (const std::exception& e) {
        fail(std::string(e.what()) + " at PC " + image_.describe(block_addr_));
    }
}

}  // namespace vboard
