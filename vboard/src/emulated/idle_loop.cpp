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

// The image's pages, the stack segment only from SP up (below it nothing is live).
template <typename Fn>
static void each_compared(const std::vector<std::uint8_t>& ram, std::uint32_t sp_offset, std::uint32_t stack_lo,
                          std::uint32_t stack_hi, const auto& spans, Fn fn)
{
    const bool on_stack = sp_offset >= stack_lo && sp_offset <= stack_hi && stack_hi > stack_lo;
    for (const auto& s : spans) {
        const std::uint32_t lo = s.offset, hi = s.offset + s.size;
        if (on_stack && stack_lo < hi && sp_offset > lo) {
            // [max(lo, stack_lo), min(hi, sp)) is dead stack
            const std::uint32_t dead_lo = std::max(lo, stack_lo), dead_hi = std::min(hi, sp_offset);
            if (dead_lo > lo)
                fn(ram.data() + lo, dead_lo - lo);
            if (hi > dead_hi)
                fn(ram.data() + dead_hi, hi - dead_hi);
        } else {
            fn(ram.data() + lo, s.size);
        }
    }
}

void emulated_frontend::read_ram(std::uint32_t sp, std::vector<std::uint8_t>& out) const
{
    out.clear();
    each_compared(ram_, sp - chip_.memory.sram_base, stack_.offset, stack_.offset + stack_.size, compared_,
                  [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
}

bool emulated_frontend::same_ram(std::uint32_t sp) const
{
    const std::uint8_t* at = snap_ram_.data();
    bool same = true;
    each_compared(ram_, sp - chip_.memory.sram_base, stack_.offset, stack_.offset + stack_.size, compared_,
                  [&](const std::uint8_t* p, std::size_t n) {
                      same = same && std::memcmp(p, at, n) == 0;
                      at += n;
                  });
    return same;
}

void emulated_frontend::snapshot(std::uint32_t addr)
{
    watch_addr_ = addr;
    snap_regs_ = read_state();
    read_ram(static_cast<std::uint32_t>(snap_regs_[13]), snap_ram_);
    snap_cycles_ = cycles_;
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
    // SP is among the registers: the same one, or no compare of RAM
    if (io_count_ != snap_io_ || read_state() != snap_regs_ || !same_ram(static_cast<std::uint32_t>(snap_regs_[13]))) {
        missed(addr);
        update_deadline();
        return;
    }
    misses_ = 0;
    probe_gap_ = min_probe_gap;
    // No exception in the pass (io_count_ would show it): its cycles are its instructions.
    const std::uint64_t pass = cycles_ - snap_cycles_;
    if (pass != 0 && due_ > cycles_ && due_ != std::numeric_limits<std::uint64_t>::max()) {
        // Every block of the passes counted starts before the next event.
        const std::uint64_t k = (due_ - cycles_) / pass;
        cycles_ += k * pass;
    }
    snap_cycles_ = cycles_;
    probe_at_ = cycles_ + watch_cycles;
    update_deadline();
    if (cycles_ >= deadline_)
        slow(addr, n);
}

}  // namespace vboard
