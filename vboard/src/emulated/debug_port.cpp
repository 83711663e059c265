#include "emulated/debug_port.h"

#include "emulated/thumb.h"

#include <algorithm>

namespace vboard {
namespace {

constexpr std::uint32_t periph_base = 0x40000000, periph_size = 0x20000000;
constexpr std::uint32_t ppb_base = 0xE0000000, ppb_size = 0x00100000;

int uc_reg_of(core_reg r)
{
    const auto n = static_cast<int>(r);
    if (n <= static_cast<int>(core_reg::r12))
        return UC_ARM_REG_R0 + n;
    if (n >= static_cast<int>(core_reg::d0) && n <= static_cast<int>(core_reg::d15))
        return UC_ARM_REG_D0 + (n - static_cast<int>(core_reg::d0));
    switch (r) {
    case core_reg::sp: return UC_ARM_REG_SP;
    case core_reg::lr: return UC_ARM_REG_LR;
    case core_reg::pc: return UC_ARM_REG_PC;
    case core_reg::xpsr: return UC_ARM_REG_XPSR;
    case core_reg::msp: return UC_ARM_REG_MSP;
    case core_reg::psp: return UC_ARM_REG_PSP;
    case core_reg::primask: return UC_ARM_REG_PRIMASK;
    case core_reg::basepri: return UC_ARM_REG_BASEPRI;
    case core_reg::faultmask: return UC_ARM_REG_FAULTMASK;
    case core_reg::control: return UC_ARM_REG_CONTROL;
    case core_reg::fpscr: return UC_ARM_REG_FPSCR;
    default: return UC_ARM_REG_INVALID;
    }
}

bool is_fpu_reg(core_reg r)
{
    return r == core_reg::fpscr || (r >= core_reg::d0 && r <= core_reg::d15);
}

}  // namespace

emulated_debug::emulated_debug(debug_agent& agent, emulated_core core) : agent_(agent), core_(std::move(core))
{
    // comparators of the FPB and the DWT
    const bool v6m = core_.chip.core.arch == core_arch::armv6m;
    max_hw_breakpoints_ = v6m ? 4 : 6;
    max_watchpoints_ = v6m ? 2 : 4;
    pending_ = stop_info{stop_cause::reset};  // held at the reset vector until the debugger lets go
}

emulated_debug::~emulated_debug()
{
    for (const auto& b : breakpoints_)
        uc_hook_del(core_.uc, b.hook);
    if (trace_hook_)
        uc_hook_del(core_.uc, trace_hook_);
    if (data_hook_)
        uc_hook_del(core_.uc, data_hook_);
}

// ---- halts

void emulated_debug::request_stop(const stop_info& why, bool inside_block)
{
    if (pending_)
        return;
    pending_ = why;
    inside_block_ = inside_block;
    core_.stop();
}

std::optional<unsigned> emulated_debug::at_block(std::uint32_t addr, std::uint32_t size, unsigned insns)
{
    if (credit_ != 0 && addr == resume_at_) {
        const unsigned charge = insns > credit_ ? insns - credit_ : 0;
        credit_ = 0;
        block_addr_ = addr;
        block_size_ = size;
        block_paid_ = insns;
        return charge;
    }
    credit_ = 0;
    if (watch_hit_) {
        // the last block made the access: halt before the next one runs
        request_stop(*watch_hit_, false);
        watch_hit_.reset();
        return 0;
    }
    if (--countdown_ == 0) {
        countdown_ = poll_every;
        if (agent_.wants_halt()) {
            request_stop({stop_cause::request}, false);
            return 0;
        }
    }
    block_addr_ = addr;
    block_size_ = size;
    block_paid_ = insns;
    return std::nullopt;
}

bool emulated_debug::halt_due()
{
    if (!pending_ && watch_hit_) {
        pending_ = watch_hit_;  // the access came last before the core slept or the run's end
        watch_hit_.reset();
        inside_block_ = false;
    }
    if (!pending_ && agent_.wants_halt()) {
        pending_ = stop_info{stop_cause::request};
        inside_block_ = false;
    }
    return pending_.has_value();
}

bool emulated_debug::serve(std::uint32_t pc)
{
    const stop_info why = *pending_;
    pending_.reset();
    credit_ = 0;
    if (inside_block_ && pc - block_addr_ < block_size_) {
        const std::uint8_t* code = core_.host(block_addr_, pc - block_addr_);
        const unsigned done = code ? thumb::count(code, pc - block_addr_) : 0;
        credit_ = block_paid_ > done ? block_paid_ - done : 0;
        resume_at_ = pc;
    }
    inside_block_ = false;
    watch_hit_.reset();

    changed_ = false;
    const resume_mode mode = agent_.halted(*this, why);
    if (mode == resume_mode::kill) {
        ended_ = true;
        return false;
    }
    const auto now_pc = static_cast<std::uint32_t>(read_register(core_reg::pc));
    // A debugger that changed the program's state (an interrupt it pended, a
    // register it set) makes the next block a new one: charged in full, and
    // an interrupt due is taken before it. The run's times are then its own.
    if (changed_)
        credit_ = 0;
    stepping_ = mode == resume_mode::step;
    step_ran_ = false;
    step_from_ = now_pc;
    update_hooks();
    return true;
}

void emulated_debug::on_breakpoint(uc_engine*, std::uint64_t, std::uint32_t, void* user)
{
    static_cast<emulated_debug*>(user)->request_stop({stop_cause::breakpoint}, true);
}

void emulated_debug::on_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    auto& self = *static_cast<emulated_debug*>(user);
    if (self.watch_hit_) {
        // the instruction before made the access; gdb steps over it itself
        self.request_stop(*self.watch_hit_, true);
        self.watch_hit_.reset();
        return;
    }
    if (!self.stepping_)
        return;
    // The first instruction is the one stepped, unless the core went
    // elsewhere first (an exception entered, or it woke from WFI into a handler).
    if (self.step_ran_ || static_cast<std::uint32_t>(address) != self.step_from_) {
        self.stepping_ = false;
        self.request_stop({stop_cause::step}, true);
        return;
    }
    self.step_ran_ = true;
}

void emulated_debug::on_data(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    auto& self = *static_cast<emulated_debug*>(user);
    if (self.watch_hit_ || self.pending_)
        return;
    const bool write = type == UC_MEM_WRITE;
    const auto lo = static_cast<std::uint32_t>(address);
    for (const watchpoint& w : self.watchpoints_) {
        if (w.kind != watch_kind::access && (w.kind == watch_kind::write) != write)
            continue;
        if (lo - w.addr < w.len || w.addr - lo < static_cast<std::uint32_t>(size)) {
            self.watch_hit_ = stop_info{stop_cause::watchpoint, std::max(lo, w.addr), w.kind};
            return;
        }
    }
}

// Unicorn decides when it translates a block which of its instructions and
// accesses call hooks: a block translated before a hook came or went is
// translated again. (Flushing every block instead costs a second: Unicorn
// clears its whole code buffer.)
void emulated_debug::retranslate(std::uint32_t addr, std::uint32_t size)
{
    uc_ctl_remove_cache(core_.uc, addr, std::uint64_t(addr) + size);
}

void emulated_debug::retranslate_all()
{
    retranslate(core_.chip.memory.flash_base, core_.chip.memory.flash_size);
    retranslate(0, core_.chip.memory.flash_size);
    retranslate(core_.chip.memory.sram_base, core_.chip.memory.sram_size);
}

void emulated_debug::update_hooks()
{
    bool changed = false;
    // Watchpoints need no hook on every instruction: the halt after a hit
    // waits for the next block. (An instruction hook changes where Unicorn
    // lets the block hook take an interrupt, and so the run's times.)
    const bool want_trace = stepping_;
    if (want_trace && !trace_hook_) {
        uc_hook_add(core_.uc, &trace_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&on_instruction), this, 1, 0);
        changed = true;
    } else if (!want_trace && trace_hook_) {
        uc_hook_del(core_.uc, trace_hook_);
        trace_hook_ = 0;
        changed = true;
    }
    const bool want_data = !watchpoints_.empty();
    if (want_data && !data_hook_) {
        const std::uint64_t lo = core_.chip.memory.sram_base, hi = lo + core_.chip.memory.sram_size - 1;
        uc_hook_add(core_.uc, &data_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_data),
                    this, lo, hi);
        changed = true;
    } else if (!want_data && data_hook_) {
        uc_hook_del(core_.uc, data_hook_);
        data_hook_ = 0;
        changed = true;
    }
    if (changed)
        retranslate_all();
}

// ---- registers

bool emulated_debug::has_register(core_reg r) const
{
    if (is_fpu_reg(r))
        return core_.chip.core.fpu;
    if (r == core_reg::basepri || r == core_reg::faultmask)
        return core_.chip.core.arch != core_arch::armv6m;  // ARMv6-M has PRIMASK only
    return r < core_reg::count;
}

std::uint64_t emulated_debug::read_register(core_reg r)
{
    if (!has_register(r))
        return 0;
    if (is_fpu_reg(r) && r != core_reg::fpscr) {
        std::uint64_t v = 0;
        uc_reg_read(core_.uc, uc_reg_of(r), &v);
        return v;
    }
    std::uint32_t v = 0;
    uc_reg_read(core_.uc, uc_reg_of(r), &v);
    if (r == core_reg::pc)
        v &= ~1u;
    if (r == core_reg::xpsr)
        v |= 1u << 24;  // EPSR.T: always set on an M-profile core that runs; Unicorn's M0 leaves it out
    return v;
}

void emulated_debug::write_register(core_reg r, std::uint64_t value)
{
    if (!has_register(r))
        return;
    changed_ = true;
    if (is_fpu_reg(r) && r != core_reg::fpscr) {
        uc_reg_write(core_.uc, uc_reg_of(r), &value);
        return;
    }
    auto v = static_cast<std::uint32_t>(value);
    if (r == core_reg::xpsr) {
        // the flags only: the exception number and the Thumb bit belong to the core
        std::uint32_t now = 0;
        uc_reg_read(core_.uc, UC_ARM_REG_XPSR, &now);
        v = (v & 0xF80F0000u) | (now & 0x1FFu) | (1u << 24);
        uc_reg_write(core_.uc, UC_ARM_REG_XPSR_NZCVQG, &v);
        std::uint32_t apsr = 0;
        uc_reg_read(core_.uc, UC_ARM_REG_APSR_NZCV, &apsr);
        uc_reg_write(core_.uc, UC_ARM_REG_APSR_NZCV, &apsr);
        return;
    }
    if (r == core_reg::pc)
        v &= ~1u;
    uc_reg_write(core_.uc, uc_reg_of(r), &v);
}

// ---- memory

bool emulated_debug::in_peripherals(std::uint32_t addr) const
{
    return addr - periph_base < periph_size || addr - ppb_base < ppb_size;
}

bool emulated_debug::peek(std::uint32_t addr, std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < out.size();) {
        const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
        if (const std::uint8_t* p = core_.host(a, 1)) {
            out[i++] = *p;
            continue;
        }
        if (!in_peripherals(a))
            return false;
        // the model answers from its registers, without the read's actions
        const std::uint32_t word = a & ~3u;
        std::uint32_t v;
        try {
            v = core_.b.bus().peek(word, 4);
        } catch (const std::exception&) {
            return false;
        }
        for (; i < out.size() && ((addr + i) & ~std::size_t(3)) == word; ++i)
            out[i] = static_cast<std::uint8_t>(v >> (8 * ((addr + i) & 3)));
    }
    return true;
}

bool emulated_debug::poke(std::uint32_t addr, std::span<const std::uint8_t> in)
{
    changed_ = true;
    for (std::size_t i = 0; i < in.size();) {
        const std::uint32_t a = addr + static_cast<std::uint32_t>(i);
        if (std::uint8_t* p = core_.host(a, 1)) {
            *p = in[i++];
            retranslate(a, 1);  // code may have changed under a translated block
            continue;
        }
        if (!in_peripherals(a))
            return false;
        // a write reaches the model as the core's would, actions and all
        try {
            if ((a & 3) == 0 && in.size() - i >= 4) {
                const std::uint32_t v = in[i] | (in[i + 1] << 8) | (in[i + 2] << 16) | (std::uint32_t(in[i + 3]) << 24);
                core_.b.bus().write(a, v, 4);
                i += 4;
            } else {
                core_.b.bus().write(a, in[i], 1);
                ++i;
            }
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// ---- points

bool emulated_debug::set_breakpoint(std::uint32_t addr, bool hardware)
{
    if ((addr & 1) || core_.host(addr, 2) == nullptr)
        return false;
    if (hardware && hw_breakpoints_ == max_hw_breakpoints_)
        return false;
    uc_hook h = 0;
    if (uc_hook_add(core_.uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_breakpoint), this, addr, addr) != UC_ERR_OK)
        return false;
    breakpoints_.push_back({addr, hardware, h});
    hw_breakpoints_ += hardware;
    retranslate(addr, 4);
    return true;
}

bool emulated_debug::clear_breakpoint(std::uint32_t addr, bool hardware)
{
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                           [&](const breakpoint& b) { return b.addr == addr && b.hardware == hardware; });
    if (it == breakpoints_.end())
        return false;
    uc_hook_del(core_.uc, it->hook);
    hw_breakpoints_ -= it->hardware;
    breakpoints_.erase(it);
    retranslate(addr, 4);
    return true;
}

bool emulated_debug::set_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind)
{
    const std::uint32_t offset = addr - core_.chip.memory.sram_base;
    if (len == 0 || offset >= core_.chip.memory.sram_size || len > core_.chip.memory.sram_size - offset)
        return false;  // RAM only, as the DWT watches data addresses
    if (watchpoints_.size() == max_watchpoints_)
        return false;
    watchpoints_.push_back({addr, len, kind});
    return true;
}

bool emulated_debug::clear_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind)
{
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const watchpoint& w) {
        return w.addr == addr && w.len == len && w.kind == kind;
    });
    if (it == watchpoints_.end())
        return false;
    watchpoints_.erase(it);
    return true;
}

void emulated_debug::reset_core()
{
    core_.reset();
    changed_ = true;
    watch_hit_.reset();
}

}  // namespace vboard
