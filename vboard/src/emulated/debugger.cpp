// The emulated front-end's side of the debugger: the adapter's hooks into
// the core (debug_port.cpp), the halt between runs, and the core reset.
#include "emulated/frontend.h"

namespace vboard {

using namespace emu;

void emulated_frontend::attach_debugger(debug_agent& agent)
{
    auto host_bytes = [this](std::uint32_t a, std::uint32_t n) { return host(a, n); };
    auto stop = [this] {
        stopping_ = true;
        uc_emu_stop(uc_);
    };
    auto reset = [this] { reset_core(); };
    auto now = [this] { return core_now(); };
    debug_ = std::make_unique<emulated_debug>(agent, emulated_core{uc_, board_, chip_, host_bytes, stop, reset, now});
}

bool emulated_frontend::debugger_turn()
{
    if (!debug_->halt_due())
        return true;
    sync();
    set_reg(UC_ARM_REG_PC, pc_);
    const bool go_on = debug_->serve(pc_);
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    if (pc != pc_)
        sleeping_ = false;
    pc_ = pc;
    // Counted idle passes would run past a breakpoint unseen.
    watch_addr_ = no_watch;
    probe_at_ = skip_idle_ && debug_->quiet() ? cycles_ + min_probe_gap : std::numeric_limits<std::uint64_t>::max();
    update_deadline();
    return go_on;
}

void emulated_frontend::reset_core()
{
    interrupt_controller* ic = board_.interrupts();
    while (!active_.empty()) {
        if (ic != nullptr)
            ic->leave(active_.back());
        active_.pop_back();
    }
    set_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    if (core_.arch != core_arch::armv6m) {
        set_reg(UC_ARM_REG_BASEPRI, 0);
        set_reg(UC_ARM_REG_FAULTMASK, 0);
    }
    set_reg(UC_ARM_REG_XPSR_NZCVQG, xpsr_t);
    set_reg(UC_ARM_REG_APSR_NZCV, 0);  // refreshes Unicorn's mode flags after the IPSR write
    set_reg(UC_ARM_REG_LR, 0xFFFFFFFF);
    set_reg(UC_ARM_REG_SP, image_.initial_sp & ~3u);
    pc_ = image_.reset_vector;
    set_reg(UC_ARM_REG_PC, pc_);
    sleeping_ = false;
    poll_.forget();
    attention_ = true;
    due_ = deadline_ = 0;
}

}  // namespace vboard
