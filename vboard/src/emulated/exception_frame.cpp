// Exception entry and return: the stacked frame, EXC_RETURN, the vector table.
#include "emulated/frontend.h"
#include "emulated/thumb.h"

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

namespace {

// The core registers an exception frame holds, in frame order, and the
// FPU's: each read or written in one call.
constexpr int frame_regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
constexpr int fp_regs[] = {UC_ARM_REG_D0, UC_ARM_REG_D1, UC_ARM_REG_D2, UC_ARM_REG_D3, UC_ARM_REG_D4,
                           UC_ARM_REG_D5, UC_ARM_REG_D6, UC_ARM_REG_D7, UC_ARM_REG_FPSCR};

template <typename T, std::size_t N>
std::array<void*, N> pointers(std::array<T, N>& v)
{
    std::array<void*, N> p{};
    for (std::size_t i = 0; i < N; ++i)
        p[i] = &v[i];
    return p;
}

}  // namespace

void emulated_frontend::enter_exception(unsigned exc, std::uint32_t return_addr)
{
    // R0-R3, R12, LR, then xPSR, CONTROL, SP
    static constexpr int entry_regs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,   UC_ARM_REG_R3,     UC_ARM_REG_R12,
                                         UC_ARM_REG_LR,  UC_ARM_REG_XPSR, UC_ARM_REG_CONTROL, UC_ARM_REG_SP};
    std::array<std::uint32_t, std::size(entry_regs)> r{};
    auto rp = pointers(r);
    uc_reg_read_batch(uc_, const_cast<int*>(entry_regs), rp.data(), int(r.size()));
    const std::uint32_t xpsr = r[6];
    const std::uint32_t control = r[7];
    const bool from_thread = (xpsr & 0x1FF) == 0;
    const bool on_psp = from_thread && (control & control_spsel);
    const bool fp = core_.fpu && (control & control_fpca);
    const std::uint32_t sp = r[8];
    const std::uint32_t frame_size = fp ? 0x68 : 0x20;
    // 8-byte aligned frame under CCR.STKALIGN (always on ARMv6-M); xPSR bit 9 records the realignment.
    const bool stkalign = core_.arch == core_arch::armv6m || (ccr_ & ccr_stkalign);
    const std::uint32_t frame = (sp - frame_size) & (stkalign ? ~7u : ~3u);
    const std::uint32_t realigned = stkalign && ((sp - frame_size) & 4) ? xpsr_spalign : 0;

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
    for (std::size_t i = 0; i < std::size(frame_regs); ++i)
        store32(out + 4 * i, r[i]);
    store32(out + 24, return_addr & ~1u);
    store32(out + 28, (xpsr & ~xpsr_spalign) | realigned);
    if (fp) {
        std::array<std::uint64_t, std::size(fp_regs)> f{};
        auto fpp = pointers(f);
        uc_reg_read_batch(uc_, const_cast<int*>(fp_regs), fpp.data(), int(f.size()));
        for (int d = 0; d < 8; ++d) {
            store32(out + 32 + 8 * d, static_cast<std::uint32_t>(f[d]));
            store32(out + 36 + 8 * d, static_cast<std::uint32_t>(f[d] >> 32));
        }
        store32(out + 96, static_cast<std::uint32_t>(f[8]));
        store32(out + 100, 0);
    }

    // One batch, in the order the writes must happen: the stack (and, from
    // PSP, CONTROL back on MSP while still in thread mode), xPSR with the
    // exception number, APSR again (writing IPSR leaves Unicorn's cached
    // handler-mode flag stale; an APSR write refreshes it, so that a branch
    // to EXC_RETURN is seen), FPCA cleared, LR, PC.
    int ids[8];
    std::uint32_t values[8];
    int n = 0;
    auto put = [&](int id, std::uint32_t v) {
        ids[n] = id;
        values[n++] = v;
    };
    std::uint32_t now_control = control;
    if (on_psp) {
        put(UC_ARM_REG_PSP, frame);
        now_control &= ~control_spsel;  // thread mode: now on MSP
        put(UC_ARM_REG_CONTROL, now_control);
    } else {
        put(UC_ARM_REG_SP, frame);
    }
    put(UC_ARM_REG_XPSR_NZCVQG, (xpsr & xpsr_apsr) | xpsr_t | exc);
    put(UC_ARM_REG_APSR_NZCV, xpsr & 0xF0000000u);
    if (fp)
        put(UC_ARM_REG_CONTROL, now_control & ~control_fpca);
    put(UC_ARM_REG_LR, 0xFFFFFFE1u | (fp ? 0 : 0x10u) | (from_thread ? 0x8u : 0) | (on_psp ? 0x4u : 0));
    put(UC_ARM_REG_PC, vector);
    void* vp_out[8];
    for (int k = 0; k < n; ++k)
        vp_out[k] = &values[k];
    uc_reg_write_batch(uc_, ids, vp_out, n);

    board_.interrupts()->enter(exc);
    active_.push_back(exc);
    ++io_count_;
    cycles_ += core_.exception_entry_cycles;
    extra_cycles_ += core_.exception_entry_cycles;
    poll_.forget();
}

void emulated_frontend::exception_return(std::uint32_t exc_return)
{
    static constexpr int return_regs[] = {UC_ARM_REG_IPSR, UC_ARM_REG_PSP, UC_ARM_REG_MSP, UC_ARM_REG_CONTROL};
    std::array<std::uint32_t, std::size(return_regs)> r{};
    auto rp = pointers(r);
    uc_reg_read_batch(uc_, const_cast<int*>(return_regs), rp.data(), int(r.size()));
    const std::uint32_t ipsr = r[0] & 0x1FF;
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

    const std::uint32_t sp = to_psp ? r[1] : r[2];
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

    const std::uint32_t new_sp = sp + frame_size + ((xpsr & xpsr_spalign) ? 4 : 0);
    std::uint32_t control = r[3] & ~control_fpca;
    if (fp)
        control |= control_fpca;
    if (to_psp)
        control |= control_spsel;  // back in thread mode: SP is PSP

    // One batch, in this order: the stacked registers, xPSR, CONTROL, SP,
    // PC. No mode-flag refresh here: stale flags after a return to thread
    // mode change nothing a program does, and the next entry refreshes them.
    std::array<std::uint32_t, 10> w{};
    std::array<int, 10> ids{};
    for (std::size_t i = 0; i < std::size(frame_regs); ++i) {
        ids[i] = frame_regs[i];
        w[i] = load32(in + 4 * i);
    }
    ids[6] = UC_ARM_REG_XPSR_NZCVQG;
    w[6] = xpsr & ~xpsr_spalign;
    ids[7] = UC_ARM_REG_CONTROL;
    w[7] = control;
    ids[8] = UC_ARM_REG_SP;
    w[8] = new_sp;
    ids[9] = UC_ARM_REG_PC;
    w[9] = ret_pc | 1u;
    if (fp) {
        std::array<std::uint64_t, std::size(fp_regs)> f{};
        for (int d = 0; d < 8; ++d)
            f[d] = load32(in + 32 + 8 * d) | (std::uint64_t(load32(in + 36 + 8 * d)) << 32);
        f[8] = load32(in + 96);
        auto fpp = pointers(f);
        // the stacked core registers first, then the FPU's, as the frame holds them
        auto wp = pointers(w);
        uc_reg_write_batch(uc_, ids.data(), wp.data(), 6);
        uc_reg_write_batch(uc_, const_cast<int*>(fp_regs), fpp.data(), int(f.size()));
        uc_reg_write_batch(uc_, ids.data() + 6, wp.data() + 6, 4);
    } else {
        auto wp = pointers(w);
        uc_reg_write_batch(uc_, ids.data(), wp.data(), int(w.size()));
    }

    active_.pop_back();
    board_.interrupts()->leave(ipsr);
    ++io_count_;
    cycles_ += core_.exception_return_cycles;
    extra_cycles_ += core_.exception_return_cycles;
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
        case excp_data_abort: {
            // The engine's own alignment check (ARMv6-M, the exclusives)
            const std::string what = unaligned_access(pc);
            if (!what.empty()) {
                fault_here(core_fault::unaligned, pc, what);
                return;
            }
            fail("data abort at PC " + image_.describe(pc));
            return;
        }
        default:
            fail("CPU exception " + std::to_string(intno) + " at PC " + image_.describe(pc));
            return;
        }
    } catch (const std::exception& e) {
        fail(std::string(e.what()) + " at PC " + image_.describe(block_addr()));
    }
}

// ---- faults

void emulated_frontend::fault_here(core_fault cause, std::uint32_t pc, std::string what)
{
    if (fault_ || !failure_.empty())
        return;
    fault_ = fault_event{cause, pc, std::move(what)};
    stopping_ = true;
    uc_emu_stop(uc_);
}

bool emulated_frontend::take_fault(uc_err err)
{
    if (fault_) {
        const fault_event f = std::move(*fault_);
        fault_.reset();
        raise_fault(f);
        return true;
    }
    if (err != UC_ERR_INSN_INVALID)
        return false;
    if (!(reg(UC_ARM_REG_XPSR) & xpsr_t)) {
        // Bit 0 of an interworking branch's target lands in EPSR.T; in ARM
        // state the next instruction faults, at the target.
        raise_fault({core_fault::invalid_state, pc_,
                     "execution in ARM state after a branch to the even address " + hex(pc_) + " (from the block at " +
                         image_.describe(block_addr()) + ")"});
        return true;
    }
    const std::uint16_t hw1 = code16(pc_);
    char enc[24];
    if (thumb::is_wide(hw1))
        std::snprintf(enc, sizeof enc, "0x%04x 0x%04x", hw1, code16(pc_ + 2));
    else
        std::snprintf(enc, sizeof enc, "0x%04x", hw1);
    raise_fault({core_fault::undefined_instruction, pc_, std::string("undefined instruction ") + enc});
    return true;
}

void emulated_frontend::raise_fault(const fault_event& f)
{
    static constexpr const char* ufsr[] = {"UNDEFINSTR", "INVSTATE", "UNALIGNED", "DIVBYZERO"};
    const bool v6m = core_.arch == core_arch::armv6m;
    std::string head = (v6m ? std::string("HardFault") : std::string("UsageFault (") + ufsr[static_cast<unsigned>(f.cause)] + ")") +
                       ": " + f.what + " at PC " + image_.describe(f.pc);
    try {
        interrupt_controller* ic = board_.interrupts();
        const bool primask = reg(UC_ARM_REG_PRIMASK) & 1, faultmask = !v6m && (reg(UC_ARM_REG_FAULTMASK) & 1);
        const std::optional<unsigned> exc = ic != nullptr ? ic->fault(f.cause, primask, faultmask) : std::optional<unsigned>(3);
        if (!exc)
            throw run_error(head + "; lockup: the core faults at HardFault priority");
        if (!v6m && *exc == 3)
            head += ", escalated to HardFault";
        if (const auto why = unhandled(*exc))
            throw run_error(head + "; " + *why);
        enter_exception(*exc, f.pc);
    } catch (const run_error& e) {
        failure_ = e.what();
        throw;
    } catch (const std::exception& e) {
        failure_ = head + "; " + e.what();
        throw run_error(failure_);
    }
}

std::optional<std::string> emulated_frontend::unhandled(unsigned exc)
{
    const std::uint32_t at = vector_table() + 4 * exc;
    const std::uint8_t* vp = host(at, 4);
    const std::uint32_t vector = vp ? load32(vp) : 0;
    const std::uint32_t target = vector & ~1u;
    if (vp == nullptr || (vector & 1) == 0 || host(target, 4) == nullptr)
        return "the program has no handler (vector " + hex(vector) + " at " + hex(at) + ")";
    // The start-up file's default handler, and any other that only spins.
    const std::uint16_t hw1 = code16(target), hw2 = code16(target + 2);
    if (hw1 == 0xE7FE || (hw1 == 0xF7FF && hw2 == 0xBFFE))
        return "its handler at " + image_.describe(target) + " loops forever";
    return std::nullopt;
}

}  // namespace vboard
