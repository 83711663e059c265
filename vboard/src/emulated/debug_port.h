// The emulated core as a debugger sees it: registers, side-effect-free
// memory, breakpoints and watchpoints as Unicorn hooks, halts and steps.
//
// A watchpoint halts the core at the first block boundary after the access
// (the DWT's debug event is imprecise too); gdb then steps once and compares.
//
// The core halts only between runs of the emulator, never inside a hook:
// a hook asks for a stop, the run loop hands the core to the debugger.
// Time stands still while it looks. A block's instructions are charged when
// it starts, so a halt in the middle of a block leaves the rest of it paid
// for; when the core goes on from there, the block that starts at the halt
// is charged only what was not paid, and takes no interrupt (as the block
// it continues would not), so a debugged run keeps the times of a plain one.
#pragma once

#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/debug.h"

#include <unicorn/unicorn.h>

#include <functional>
#include <optional>
#include <vector>

namespace vboard {

// What the adapter needs of the emulated front-end.
struct emulated_core {
    uc_engine* uc;
    board& b;
    const chip_description& chip;
    // flash, its alias at 0, SRAM: the host bytes behind [addr, addr + size), or nullptr
    std::function<std::uint8_t*(std::uint32_t, std::uint32_t)> host;
    std::function<void()> stop;   // leave the emulator before the next instruction
    std::function<void()> reset;  // the core from the reset vector, no exception active
    std::function<time_ps()> now;
};

class emulated_debug final : public debug_target {
public:
    emulated_debug(debug_agent& agent, emulated_core core);
    ~emulated_debug() override;
    emulated_debug(const emulated_debug&) = delete;
    emulated_debug& operator=(const emulated_debug&) = delete;

    // From the block hook, before anything else: nullopt for an ordinary
    // block; else charge the count given and skip the rest of the hook (the
    // block continues a halted one, or the core halts in front of it).
    std::optional<unsigned> at_block(std::uint32_t addr, std::uint32_t size, unsigned insns);
    // From the run loop between runs: does the debugger take the core now?
    bool halt_due();
    // Hands the halted core at pc to the debugger; false when it ended the run.
    bool serve(std::uint32_t pc);
    // No point set and no step under way: nothing to miss if idle passes are counted, not run.
    bool quiet() const { return breakpoints_.empty() && watchpoints_.empty() && !stepping_; }
    bool ended() const { return ended_; }

    bool has_fpu() const override { return core_.chip.core.fpu; }
    bool has_register(core_reg r) const override;
    std::uint64_t read_register(core_reg r) override;
    void write_register(core_reg r, std::uint64_t value) override;
    bool peek(std::uint32_t addr, std::span<std::uint8_t> out) override;
    bool poke(std::uint32_t addr, std::span<const std::uint8_t> in) override;
    bool set_breakpoint(std::uint32_t addr, bool hardware) override;
    bool clear_breakpoint(std::uint32_t addr, bool hardware) override;
    bool set_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind) override;
    bool clear_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind) override;
    void reset_core() override;
    time_ps now() const override { return core_.now(); }

private:
    static void on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void on_instruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void on_data(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                        void* user);
    void request_stop(const stop_info& why, bool inside_block);
    void update_hooks();
    void retranslate(std::uint32_t addr, std::uint32_t size);
    void retranslate_all();
    bool in_peripherals(std::uint32_t addr) const;

    debug_agent& agent_;
    emulated_core core_;

    struct breakpoint {
        std::uint32_t addr;
        bool hardware;
        uc_hook hook;
    };
    struct watchpoint {
        std::uint32_t addr, len;
        watch_kind kind;
    };
    std::vector<breakpoint> breakpoints_;
    std::vector<watchpoint> watchpoints_;
    unsigned hw_breakpoints_ = 0;
    unsigned max_hw_breakpoints_, max_watchpoints_;
    uc_hook trace_hook_ = 0, data_hook_ = 0;

    std::optional<stop_info> pending_;
    bool inside_block_ = false;       // the pending stop is in a block already charged
    std::optional<stop_info> watch_hit_;
    bool stepping_ = false, step_ran_ = false;
    std::uint32_t step_from_ = 0;
    bool ended_ = false;

    // The block the core is in, and what of it is paid for.
    std::uint32_t block_addr_ = 1, block_size_ = 0;
    unsigned block_paid_ = 0;
    std::uint32_t resume_at_ = 1;
    unsigned credit_ = 0;
    bool changed_ = false;  // the debugger changed registers, memory or peripherals while halted

    static constexpr unsigned poll_every = 1u << 14;  // blocks between looks at the socket
    unsigned countdown_ = poll_every;
};

}  // namespace vboard
