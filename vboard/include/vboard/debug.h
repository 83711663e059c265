// What a debugger sees of a halted core (debug_target, implemented by a CPU
// front-end) and what the core asks of a debugger (debug_agent, the GDB
// server). The core calls the agent only from its own run loop, so nothing
// here is shared between threads.
#pragma once

#include "vboard/time.h"

#include <cstdint>
#include <span>

namespace vboard {

// Core registers of the Cortex-M profile, in the order the debugger numbers them.
enum class core_reg : std::uint8_t {
    r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc,
    xpsr, msp, psp, primask, basepri, faultmask, control,
    d0, d15 = d0 + 15, fpscr,
    count
};

enum class watch_kind : std::uint8_t { write, read, access };

enum class stop_cause : std::uint8_t { reset, request, breakpoint, watchpoint, step };

struct stop_info {
    stop_cause cause = stop_cause::request;
    std::uint32_t data_address = 0;  // watchpoint: the watched byte the access reached
    watch_kind kind = watch_kind::write;
};

// A halted core. Memory reads never change the program's view of the board.
class debug_target {
public:
    virtual ~debug_target() = default;
    virtual bool has_fpu() const = 0;
    // false when the core has no such register (BASEPRI on the Cortex-M0)
    virtual bool has_register(core_reg r) const = 0;
    virtual std::uint64_t read_register(core_reg r) = 0;
    virtual void write_register(core_reg r, std::uint64_t value) = 0;
    // false when some byte of the range is not readable (writable) memory
    virtual bool peek(std::uint32_t addr, std::span<std::uint8_t> out) = 0;
    virtual bool poke(std::uint32_t addr, std::span<const std::uint8_t> in) = 0;
    // false when the core cannot take it (out of comparators, not in RAM)
    virtual bool set_breakpoint(std::uint32_t addr, bool hardware) = 0;
    virtual bool clear_breakpoint(std::uint32_t addr, bool hardware) = 0;
    virtual bool set_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind) = 0;
    virtual bool clear_watchpoint(std::uint32_t addr, std::uint32_t len, watch_kind kind) = 0;
    // The core restarts from the reset vector; the peripherals keep their state.
    virtual void reset_core() = 0;
    virtual time_ps now() const = 0;
};

enum class resume_mode : std::uint8_t { run, step, kill };

class debug_agent {
public:
    virtual ~debug_agent() = default;
    // The core has halted; blocks while the debugger looks, then says how to go on.
    virtual resume_mode halted(debug_target& core, const stop_info& why) = 0;
    // Asked now and then while the core runs: true halts it.
    virtual bool wants_halt() = 0;
    // The run is over (its time is up).
    virtual void run_ended() {}
};

}  // namespace vboard
