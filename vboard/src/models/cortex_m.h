// The Cortex-M4 system control space (ARM Cortex-M4 Devices Generic User
// Guide): NVIC with the exception priorities, SCB, SysTick and STIR.
#pragma once

#include "vboard/board.h"
#include "vboard/chips.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vboard {

// Exception numbers of the core.
inline constexpr unsigned exc_hardfault = 3, exc_usagefault = 6, exc_svcall = 11, exc_pendsv = 14, exc_systick = 15, exc_irq0 = 16;

// Pending, enable, active and priority state of every exception, and the
// choice of the next one to take (pre-emption by group priority, PRIMASK).
// One bit per IRQ, in words: the NVIC finds what is pending and enabled a
// word at a time.
class irq_bits {
public:
    explicit irq_bits(unsigned count) : words_((count + 31) / 32) {}
    struct ref {
        std::uint32_t& word;
        std::uint32_t mask;
        operator bool() const { return word & mask; }
        ref& operator=(bool on)
        {
            word = on ? word | mask : word & ~mask;
            return *this;
        }
    };
    ref operator[](unsigned i) { return {words_[i / 32], 1u << (i % 32)}; }
    bool operator[](unsigned i) const { return (words_[i / 32] >> (i % 32)) & 1u; }
    std::uint32_t word(std::size_t k) const { return words_[k]; }
    std::size_t words() const { return words_.size(); }

private:
    std::vector<std::uint32_t> words_;
};

class cortex_nvic final : public peripheral, public interrupt_controller {
public:
    // Where the architecture puts the NVIC registers (the same on every Cortex-M).
    static constexpr std::uint32_t base = 0xE000E100;

    // The interrupt lines and priority bits the chip's core profile gives.
    cortex_nvic(board& b, const core_profile& core);
    ~cortex_nvic() override;

    std::string_view name() const override { return "NVIC"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return read(offset, size); }  // no read actions
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    std::optional<unsigned> next_exception(bool primask) override;
    void enter(unsigned exc) override;
    void leave(unsigned exc) override;
    void irq_line_changed(unsigned irq, bool level) override;
    std::optional<unsigned> fault(core_fault cause, bool primask, bool faultmask) override;

    unsigned irq_count() const { return irq_count_; }
    std::uint8_t priority_mask() const { return priority_mask_; }

    // For SCB, SysTick and STIR.
    unsigned prigroup() const { return prigroup_; }
    void set_prigroup(unsigned g) { prigroup_ = g & 7u; }
    std::uint8_t priority(unsigned exc) const;
    void set_priority(unsigned exc, std::uint8_t value);
    bool pending(unsigned exc) const;
    void set_pending(unsigned exc, bool on);
    bool active(unsigned exc) const;
    bool enabled(unsigned irq) const { return irq < irq_count_ && enabled_[irq]; }
    unsigned vect_active() const { return stack_.empty() ? 0 : stack_.back(); }
    unsigned vect_pending() const;
    bool any_irq_pending() const;
    bool ret_to_base() const { return stack_.size() <= 1; }
    // Group (pre-emption) priority of a priority byte under PRIGROUP.
    unsigned group_of(std::uint8_t prio) const;

    // The fault state the SCB shows: SHCSR's enables (MEMFAULTENA, BUSFAULTENA,
    // USGFAULTENA), CFSR and HFSR. ARMv6-M has none of them.
    std::uint32_t fault_enables() const { return fault_enables_; }
    void set_fault_enables(std::uint32_t bits) { fault_enables_ = bits; }
    std::uint32_t cfsr() const { return cfsr_; }
    std::uint32_t hfsr() const { return hfsr_; }
    void clear_fault_status(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits)
    {
        cfsr_ &= ~cfsr_bits;
        hfsr_ &= ~hfsr_bits;
    }

private:
    struct candidate {
        unsigned exc;
        std::uint8_t prio;
    };
    std::optional<candidate> best_pending() const;
    int execution_priority() const;
    // HardFault runs at -1 and NMI at -2, above every configurable priority.
    int group_priority(unsigned exc) const;
    std::uint32_t bits_of(unsigned first_irq, unsigned count, const irq_bits& v) const;
    std::uint32_t pending_bits(unsigned first_irq, unsigned count) const;
    void check_v6m(std::uint32_t offset, unsigned size, bool write) const;

    board& board_;
    bool v6m_;
    unsigned irq_count_;
    std::uint8_t priority_mask_;
    unsigned prigroup_ = 0;
    irq_bits enabled_, latched_, active_;
    irq_bits lines_;  // the board's IRQ lines, as last changed
    std::vector<std::uint8_t> prio_;
    std::array<bool, 16> sys_pending_{}, sys_active_{};
    std::array<std::uint8_t, 16> sys_prio_{};
    std::vector<unsigned> stack_;  // exceptions entered, innermost last
    std::uint32_t fault_enables_ = 0, cfsr_ = 0, hfsr_ = 0;
};

// System control block: CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR1-3, SHCSR,
// the fault status registers and CPACR.
class cortex_scb final : public peripheral {
public:
    // CPUID from the core profile; VTOR and CPACR exist only on a core that has them.
    cortex_scb(board& b, cortex_nvic& nvic, const core_profile& core);

    std::string_view name() const override { return "SCB"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return read(offset, size); }  // no read actions
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    std::uint32_t vtor() const { return core_.vtor ? regs_.value(0x08) : 0; }  // without VTOR the table is at 0
    std::uint32_t cpacr() const { return core_.fpu ? regs_.value(0x88) : 0; }
    // CP10 and CP11 both opened (privileged or full access).
    bool fpu_enabled() const;

private:
    std::uint32_t word_value(std::uint32_t word);
    void write_word(std::uint32_t word, std::uint32_t next, std::uint32_t value, std::uint32_t mask);

    board& board_;
    cortex_nvic& nvic_;
    core_profile core_;
    register_file regs_;
};

// SysTick: a 24-bit down-counter computed from time. COUNTFLAG is found on
// read; an event is scheduled only while TICKINT asks for the exception.
class cortex_systick final : public peripheral {
public:
    // From the block: the "core" clock, the params "calib" (the chip's CALIB
    // value) and "ref_divider" (the external reference is the core clock
    // divided by it: 8 on the STM32).
    cortex_systick(board& b, cortex_nvic& nvic, const block_description& block);

    std::string_view name() const override { return "SysTick"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override { return load(offset, size, true); }
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return load(offset, size, false); }
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    std::uint32_t current() { return value_at(board_.now()); }

private:
    std::uint32_t load(std::uint32_t offset, unsigned size, bool actions);
    bool running() const;
    std::uint32_t value_after(std::uint64_t k) const;
    std::uint32_t value_at(time_ps t) const;
    // Time of the first 1 -> 0 step strictly after t, or never.
    time_ps next_wrap_after(time_ps t) const;
    void sync_flag();
    void reanchor();
    void update_frequency();
    void schedule_interrupt();

    board& board_;
    cortex_nvic& nvic_;
    timed_event irq_event_;  // the next wrap, while TICKINT asks for the exception
    std::string clock_;
    std::uint32_t ref_divider_;
    register_file regs_;
    clock_edges edges_;            // counts of the selected source from a count boundary
    std::uint32_t anchor_value_ = 0;
    time_ps flag_checked_ = 0;     // COUNTFLAG accounts for wraps up to this time
    bool countflag_ = false;
};

// Software trigger interrupt register (STIR at 0xE000EF00).
class cortex_stir final : public peripheral {
public:
    static constexpr std::uint32_t base = 0xE000EF00;

    explicit cortex_stir(cortex_nvic& nvic) : nvic_(nvic) {}
    std::string_view name() const override { return "STIR"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

private:
    cortex_nvic& nvic_;
};

}  // namespace vboard
