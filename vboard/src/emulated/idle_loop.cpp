// Idle-loop detection: a pass that changes nothing is counted, not run.
#include "emulated/frontend.h"

#include <cstdio>

namespace vboard {

using namespace emu;

emulated_frontend::reg_state emulated_frontend::read_state()
{
    reg_state v{};
    std::array<void*, std::size(state_regs)> out{};
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = &v[i];
    uc_reg_read_batch(uc_, const_cast<int*>(state_regs), out.data(), core_.fpu ? int(v.size()) : int_state_regs);
    return v;
}

void emulated_frontend::snapshot(std::uint32_t addr)
{
    watch_addr_ = addr;
    snap_regs_ = read_state();
    snap_ram_ = ram_;
    snap_cycles_ = cycles_;
    snap_insns_ = insns_;
    snap_io_ = io_count_;
    probe_at_ = cycles_ + watch_cycles;
}

void emulated_frontend::missed(std::uint32_t addr)
{
    if (++misses_ < max_misses) {
        snapshot(addr);
        return;
    }
    misses_ = 0;
    watch_addr_ = no_watch;
    probe_gap_ = std::min(probe_gap_ * 2, max_probe_gap);
    probe_at_ = cycles_ + probe_gap_;
}

void emulated_frontend::revisit(std::uint32_t addr, unsigned n)
{
    if (io_count_ != snap_io_ || read_state() != snap_regs_ || ram_ != snap_ram_) {
        missed(addr);
        update_deadline();
        return;
    }
    misses_ = 0;
    probe_gap_ = min_probe_gap;
    const std::uint64_t pass = cycles_ - snap_cycles_, pass_insns = insns_ - snap_insns_;
    if (pass != 0 && due_ > cycles_ && due_ != std::numeric_limits<std::uint64_t>::max()) {
        // Every block of the passes counted starts before the next event.
        const std::uint64_t k = (due_ - cycles_) / pass;
        cycles_ += k * pass;
        insns_ += k * pass_insns;
    }
    snap_cycles_ = cycles_;
    snap_insns_ = insns_;
    probe_at_ = cycles_ + watch_cycles;
    update_deadline();
    if (cycles_ >= deadline_)
        slow(addr, n);
}

}  // namespace vboard
