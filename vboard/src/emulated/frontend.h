// The emulated front-end: the board image runs on Unicorn's Cortex-M core.
// Flash and SRAM are host buffers mapped into the core; every access to the
// peripheral and private peripheral regions goes through MMIO callbacks to
// the board's bus. Unicorn has no NVIC and no exception entry or return, so
// both happen here: entry at the start of a block, return when a handler
// branches to EXC_RETURN.
//
// Cycle model: one core cycle per instruction at HCLK, with no flash wait
// states, bus stalls or pipeline refills; exception entry and return cost
// the cycles the chip's core profile gives (12 each on the Cortex-M4). A block's cycles are charged when it
// starts, so every access inside a block sees the time of its end.
//
// Idle loops: when the core comes back to a block with every register and
// the image's RAM as they were, and it touched no peripheral and took no
// exception on the way, it is in a loop that only an event can break. Whole
// passes are then counted without running them, up to the next event: the
// same instructions, cycles and times as running them. The RAM compared is
// the pages of the image's own segments (data, bss, heap, stack) without
// the stack below SP; the rest of SRAM is reached through callbacks that
// count as accesses, so a store there still breaks the loop. An image that
// places nothing in SRAM has all of it compared.
#pragma once

#include "emulated/debug_port.h"
#include "emulated/emulated.h"
#include "emulated/thumb.h"
#include "vboard/chips.h"
#include "vboard/poll.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vboard {
namespace emu {
inline constexpr std::uint32_t periph_base = 0x40000000, periph_size = 0x20000000;
inline constexpr std::uint32_t ppb_base = 0xE0000000, ppb_size = 0x00100000;
inline constexpr std::uint32_t vtor_addr = 0xE000ED08, ccr_addr = 0xE000ED14, cpacr_addr = 0xE000ED88;
inline constexpr std::uint32_t ccr_unalign_trp = 1u << 3, ccr_div_0_trp = 1u << 4, ccr_stkalign = 1u << 9;
inline constexpr std::uint32_t stop_address = 0xFFFFFFFE;  // never executed: runs end only from the hooks

inline constexpr std::uint32_t xpsr_spalign = 1u << 9;  // frame was realigned by 4 bytes
inline constexpr std::uint32_t xpsr_t = 1u << 24;
inline constexpr std::uint32_t xpsr_apsr = 0xF80F0000;  // N Z C V Q and GE
inline constexpr std::uint32_t control_spsel = 1u << 1, control_fpca = 1u << 2;

// SRAM powers up holding whatever it held; a fixed pattern rather than zeros
// makes start-up code that forgets .bss or .data show, deterministically.
inline constexpr std::uint8_t ram_fill = 0xA5;

// Unicorn's exception numbers (QEMU's EXCP_*).
inline constexpr std::uint32_t excp_swi = 2, excp_prefetch_abort = 3, excp_data_abort = 4, excp_bkpt = 7,
                               excp_exception_exit = 8;

std::string hex(std::uint32_t v);

}  // namespace emu

class emulated_frontend final : public cpu_frontend {
public:
    emulated_frontend(board& b, elf_image image, emulated_options options);
    ~emulated_frontend() override;

    std::string_view kind() const override { return "emulated"; }
    std::uint64_t steps() const override { return cycles_ - extra_cycles_; }

    void run_until(time_ps until) override;

    void stop_soon() override;

private:
    static const chip_description& chip_of(board& b);

    struct mmio_region {
        emulated_frontend* self;
        std::uint32_t base;
    };

    void check(uc_err err, const char* what);

    void open_core();

    // ---- registers and memory

    std::uint32_t reg(int id)
    {
        std::uint32_t v = 0;
        uc_reg_read(uc_, id, &v);
        return v;
    }
    void set_reg(int id, std::uint32_t v) { uc_reg_write(uc_, id, &v); }
    // R0..R12, SP, LR by number
    std::uint32_t core_reg(unsigned i)
    {
        return reg(i <= 12 ? UC_ARM_REG_R0 + static_cast<int>(i) : i == 13 ? UC_ARM_REG_SP : UC_ARM_REG_LR);
    }

    // Host bytes behind [addr, addr + size) in flash, its alias or SRAM; nullptr elsewhere.
    std::uint8_t* host(std::uint32_t addr, std::uint32_t size)
    {
        auto within = [&](std::uint32_t base, std::uint32_t limit) {
            return addr - base < limit && size <= limit - (addr - base);
        };
        if (within(chip_.memory.flash_base, chip_.memory.flash_size))
            return image_.flash.data() + (addr - chip_.memory.flash_base);
        if (within(0, chip_.memory.flash_size))
            return image_.flash.data() + addr;
        if (within(chip_.memory.sram_base, chip_.memory.sram_size))
            return ram_.data() + (addr - chip_.memory.sram_base);
        return nullptr;
    }
    std::uint8_t* ram_at(std::uint32_t addr, std::uint32_t size)
    {
        return addr - chip_.memory.sram_base < chip_.memory.sram_size && size <= chip_.memory.sram_size - (addr - chip_.memory.sram_base)
                   ? ram_.data() + (addr - chip_.memory.sram_base)
                   : nullptr;
    }
    static std::uint32_t load32(const std::uint8_t* p)
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    static void store32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
    std::uint16_t code16(std::uint32_t addr)
    {
        const std::uint8_t* p = host(addr, 2);
        return p ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
    }

    // ---- time

    time_ps core_now() const { return epoch_ps_ + cycles(cycles_ - epoch_cycles_, hclk_); }
    // Put the core at time t from here on, whatever the cycle count.
    void set_core_time(time_ps t)
    {
        epoch_ps_ = t;
        epoch_cycles_ = cycles_;
    }
    // The cycle count at which the core reaches time t.
    std::uint64_t cycle_at(time_ps t) const
    {
        if (t == never)
            return std::numeric_limits<std::uint64_t>::max();
        if (t <= epoch_ps_)
            return epoch_cycles_;
        const u128 c = mul_div_ceil_wide(t - epoch_ps_, hclk_, sec(1));
        return c > std::numeric_limits<std::uint64_t>::max() - epoch_cycles_ ? std::numeric_limits<std::uint64_t>::max()
                                                                             : epoch_cycles_ + static_cast<std::uint64_t>(c);
    }

    void clock_changed(std::uint64_t hclk);

    // Moves the epoch up by whole multiples of the cycles that make whole
    // picoseconds, so that time from it stays exact and in 64 bits.
    void rebase_epoch()
    {
        const std::uint64_t n = cycles_ - epoch_cycles_;
        if (n < rebase_cycles)
            return;
        const std::uint64_t units = n / exact_cycles_;
        epoch_cycles_ += units * exact_cycles_;
        epoch_ps_ += units * exact_ps_;
    }
    void set_exact_unit();

    // Bring the board's time up to the core's, running due events.
    void sync();

    void update_deadline();

    // ---- blocks

    // Counts the instructions of a block not in the cache yet, and keeps them.
    unsigned count_block(std::uint64_t key);
    [[gnu::noinline, gnu::cold]] void account_new(std::uint32_t addr, std::uint64_t key);

    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);

    // The block at addr of n instructions starts: its cycles, then the slow
    // path at the deadline or the idle-loop check at the watched block.
    void account(std::uint32_t addr, std::uint64_t key, unsigned n)
    {
        cycles_ += n;
        block_key_ = key;
        if (cycles_ >= deadline_) [[unlikely]]
            slow(addr, n);
        else if (addr == watch_addr_) [[unlikely]]
            revisit(addr, n);
    }

    // The block at addr has not run yet: take an interrupt before it, or stop
    // in front of it; either way it is not charged.
    void slow(std::uint32_t addr, unsigned n);

    // Leave the engine before the block at addr runs.
    void stop_in_front(std::uint32_t addr);

    // ---- idle loops

    // The state compared: every core register, then SRAM.
    static constexpr int state_regs[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,      UC_ARM_REG_R3,      UC_ARM_REG_R4,        UC_ARM_REG_R5,
        UC_ARM_REG_R6,  UC_ARM_REG_R7,   UC_ARM_REG_R8,      UC_ARM_REG_R9,      UC_ARM_REG_R10,       UC_ARM_REG_R11,
        UC_ARM_REG_R12, UC_ARM_REG_SP,   UC_ARM_REG_LR,      UC_ARM_REG_XPSR,    UC_ARM_REG_CONTROL,   UC_ARM_REG_PRIMASK,
        UC_ARM_REG_MSP, UC_ARM_REG_PSP,  UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_FPSCR,   UC_ARM_REG_D0,
        UC_ARM_REG_D1,  UC_ARM_REG_D2,   UC_ARM_REG_D3,      UC_ARM_REG_D4,      UC_ARM_REG_D5,        UC_ARM_REG_D6,
        UC_ARM_REG_D7,  UC_ARM_REG_D8,   UC_ARM_REG_D9,      UC_ARM_REG_D10,     UC_ARM_REG_D11,       UC_ARM_REG_D12,
        UC_ARM_REG_D13, UC_ARM_REG_D14,  UC_ARM_REG_D15};
    static constexpr int int_state_regs = 22;  // all but the FPU's, for the Cortex-M0
    using reg_state = std::array<std::uint64_t, std::size(state_regs)>;

    reg_state read_state();

    // The compared bytes of SRAM with the stack pointer at sp, appended to out.
    void read_ram(std::uint32_t sp, std::vector<std::uint8_t>& out) const;
    bool same_ram(std::uint32_t sp) const;

    void snapshot(std::uint32_t addr);

    // The watched state did not come back: watch the block here instead, or
    // after a few misses pause for a while, longer each time.
    void missed(std::uint32_t addr);

    // Back at the watched block, before running it.
    void revisit(std::uint32_t addr, unsigned n);

    // ---- the FPU gate

    // Unicorn's FPU is always on; the chip's is off until CPACR opens CP10
    // and CP11. The first FPU instruction sets CONTROL.FPCA, so the block
    // hook's slow path finds one that ran with the gate closed.
    void check_fpu_gate();

    // ---- exceptions

    bool masked()
    {
        int ids[] = {UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK};
        std::uint32_t v[2] = {0, 0};
        void* p[] = {&v[0], &v[1]};
        uc_reg_read_batch(uc_, ids, p, core_.arch != core_arch::armv6m ? 2 : 1);
        return ((v[0] | v[1]) & 1) != 0;
    }

    bool take_interrupt(std::uint32_t return_addr);

    std::uint32_t vector_table();

    void enter_exception(unsigned exc, std::uint32_t return_addr);

    void exception_return(std::uint32_t exc_return);

    static void on_intr(uc_engine*, std::uint32_t intno, void* user);

    void interrupt(std::uint32_t intno);

    // ---- peripherals

    static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);

    std::uint32_t read(std::uint32_t addr, unsigned size);

    // SRAM outside the image's pages, through callbacks (offset from the SRAM base).
    static std::uint64_t spare_ram_read(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void spare_ram_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
    void map_ram();

    void write(std::uint32_t addr, std::uint32_t value, unsigned size);

    // ---- faults

    // The run is over: record why and leave the emulator. (Stopping from an
    // MMIO callback re-executes the instruction on resume, but there is none.)
    void fail(const std::string& why);

    void fail_access(const std::string& why, std::uint32_t addr);

    // Unicorn reports the start of the block; find the load or store in it
    // that reaches addr, with the registers as the fault left them.
    std::string pc_of_access(std::uint32_t addr);

    static bool on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user);

    std::string describe_error(uc_err err);

    // ---- faults the core raises: UsageFault, HardFault on ARMv6-M

    struct fault_event {
        core_fault cause;
        std::uint32_t pc;
        std::string what;
    };

    // From a hook: stop at the instruction at pc; the run loop takes the fault.
    void fault_here(core_fault cause, std::uint32_t pc, std::string what);

    // After the engine stopped: take the fault a hook recorded or the error
    // tells (undefined instruction, ARM state); false when there is none.
    bool take_fault(uc_err err);

    // Enter the exception that takes the fault, or stop the run saying why
    // nothing does.
    void raise_fault(const fault_event& f);

    // Why the handler of exc is no handler (no vector, an endless loop); nullopt for a real one.
    std::optional<std::string> unhandled(unsigned exc);

    std::string unaligned_access(std::uint32_t pc);

    // ---- alignment and divide checks (access_check.cpp)

    // Unicorn checks alignment on ARMv6-M and for the exclusives, and nothing
    // else; the instructions that fault otherwise (LDRD, LDM, VLDR... off
    // SP, any load or store under UNALIGN_TRP, SDIV and UDIV under DIV_0_TRP)
    // get a code hook each, added when a block holding one first runs. True:
    // hooks were added and the block must be translated again.
    bool check_block(std::uint32_t addr, std::uint32_t size);

    // A hooked instruction, decoded once; the hook's user data.
    struct check_site {
        emulated_frontend* self;
        std::uint32_t pc;
        std::uint16_t hw1, hw2;
        std::uint8_t cond;   // its IT condition, 0xE outside an IT block
        thumb::alignment alignment;
        std::optional<unsigned> divisor;
    };

    static void on_check(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);

    void check_instruction(const check_site& site);

    // CCR was written: blocks are scanned again for the traps it sets.
    void ccr_written();

    // ---- sleep

    bool sleeps_at(std::uint32_t pc);

    // WFI: nothing runs until an exception is pending, masked or not.
    void sleep();

    // A block as Unicorn reports it: size << 32 | address.
    static constexpr std::uint64_t block_key(std::uint32_t addr, std::uint32_t size)
    {
        return static_cast<std::uint64_t>(size) << 32 | addr;
    }

    // ---- the debugger (debugger.cpp)

    void attach_debugger(debug_agent& agent);
    // Between runs of the emulator: the core halts here while the debugger looks.
    bool debugger_turn();
    void reset_core();

    struct block_entry {
        std::uint64_t key = 1;  // odd address: matches no Thumb block
        unsigned insns = 0;
    };
    std::uint32_t block_addr() const { return static_cast<std::uint32_t>(block_key_); }
    std::uint32_t block_size() const { return static_cast<std::uint32_t>(block_key_ >> 32); }

    board& board_;
    const chip_description& chip_;
    const core_profile& core_;
    elf_image image_;
    std::vector<std::uint8_t> ram_;
    struct engine {
        uc_engine* p = nullptr;
        engine() = default;
        engine(const engine&) = delete;
        engine& operator=(const engine&) = delete;
        ~engine()
        {
            if (p != nullptr)
                uc_close(p);
        }
        operator uc_engine*() const { return p; }
    } uc_;
    int model_ = 0;
    std::array<mmio_region, 2> regions_{};
    std::deque<mmio_region> spare_regions_;  // base: offset into SRAM

    // What the block hook touches, together. Time: core cycles at the
    // current HCLK since an epoch; exception entry and return add cycles
    // that are no instructions.
    std::uint64_t cycles_ = 0, extra_cycles_ = 0;
    std::uint64_t deadline_ = 0;  // the block hook's slow path runs when cycles_ reaches it
    std::uint64_t block_key_ = 0;  // the block running
    std::uint32_t watch_addr_ = no_watch;  // the block the idle-loop check watches
    std::array<block_entry, 4096> blocks_{};

    std::uint64_t due_ = 0;       // the next event or the end of the run, in cycles
    std::uint64_t epoch_cycles_ = 0;
    time_ps epoch_ps_ = 0;
    std::uint64_t hclk_ = 8'000'000;
    // exact_cycles_ cycles of HCLK are exact_ps_ picoseconds, both whole
    std::uint64_t exact_cycles_ = 1, exact_ps_ = 0;
    static constexpr std::uint64_t rebase_cycles = 1u << 22;
    time_ps stop_at_ = 0;

    std::uint32_t pc_ = 0;
    bool stop_requested_ = false, stopping_ = false, attention_ = true, masked_pending_ = false;
    bool sleeping_ = false;
    std::vector<unsigned> active_;
    poll_watch poll_;
    std::string failure_;

    // Faults: CCR as the core sees it, the hooked instructions with the IT
    // condition each runs under, the blocks to translate again, the fault a
    // hook stopped at.
    std::uint32_t ccr_ = emu::ccr_stkalign;
    std::unordered_set<std::uint32_t> hooked_;
    std::deque<check_site> sites_;  // stable: the hooks point at them
    bool retranslate_ = false;
    std::uint32_t retranslate_lo_ = 0, retranslate_hi_ = 0;
    std::optional<fault_event> fault_;

    // Idle loops: the state at the watched block when last seen.
    static constexpr std::uint32_t no_watch = 1;  // odd: no Thumb block starts there
    static constexpr std::uint64_t min_probe_gap = 1000, max_probe_gap = 1u << 20, watch_cycles = 20000;
    static constexpr unsigned max_misses = 4;
    std::uint64_t io_count_ = 0, snap_io_ = 0;
    std::uint64_t snap_cycles_ = 0;
    std::uint64_t probe_at_ = 0, probe_gap_ = min_probe_gap;
    unsigned misses_ = 0;
    reg_state snap_regs_{};
    std::vector<std::uint8_t> snap_ram_;
    struct ram_span {
        std::uint32_t offset, size;  // from the SRAM base
    };
    std::vector<ram_span> compared_;  // the image's pages, mapped as RAM
    ram_span stack_{0, 0};            // the stack segment, below SP not compared
    bool skip_idle_ = true;

    std::unique_ptr<emulated_debug> debug_;
};

}  // namespace vboard
