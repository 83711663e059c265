// RCC of the STM32F302x6/8 (RM0365) and of the STM32F030x8 (RM0360), one IP
// in two sizes: oscillators with their start-up times, the PLL, the system
// clock switch, bus prescalers and peripheral gates. The clocks it derives
// are published on the board by name:
// - F3 ("stm32f3_rcc"): SYSCLK, HCLK, PCLK1, PCLK2, TIMPCLK1 and TIMPCLK2 (the
//   timer clocks, doubled when their APB is divided), ADC12 and USART2 (the
//   kernel clocks; 0 while off).
// - F0 ("stm32f0_rcc"): one APB, so SYSCLK, HCLK, PCLK and TIMPCLK; USART1
//   (its kernel clock) and HSI14 (the ADC's own oscillator, in CR2).
#pragma once

#include "models/clock_control.h"
#include "vboard/board.h"
#include "vboard/registers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vboard {

struct stm32f3_rcc_timing {
    time_ps hsi_startup = us(2);     // datasheet tsu(HSI), max
    time_ps hse_startup = ms(2);     // datasheet tsu(HSE), 8 MHz crystal, typical
    time_ps pll_lock = us(200);      // datasheet tLOCK, max
    time_ps lsi_startup = us(85);    // datasheet tsu(LSI), max
    time_ps hsi14_startup = us(1);   // STM32F030 datasheet tsu(HSI14), max
    unsigned switch_cycles = 2;      // of the old and of the new clock, each
};

class stm32f3_rcc final : public peripheral, public clock_control {
public:
    // hse_hz: the board's external clock (8 MHz on the Nucleo). Whether it
    // starts at all is board_options::hse_present. The block's model name
    // says which of the two it is.
    // gates: every enable bit of the chip; the others are reserved.
    stm32f3_rcc(board& b, const block_description& block, std::span<const gate_description> gates,
                std::uint64_t hse_hz = 8'000'000, stm32f3_rcc_timing timing = {});

    std::string_view name() const override { return "RCC"; }
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    std::uint32_t peek(std::uint32_t offset, unsigned size) override { return read(offset, size); }  // no read actions
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    gate_id find_gate(const gate_description& gate) override;
    bool gate_open(gate_id gate) const override;
    void on_gate_reset(gate_id gate, std::function<void()> fn) override;

    const stm32f3_rcc_timing& timing() const { return timing_; }

private:
    enum osc_id : unsigned { hsi, hse, pll, lsi, hsi14, osc_count };
    enum class source : std::uint8_t { hsi, hse, pll };
    struct oscillator {
        timed_event startup;  // pending while it starts or locks
        bool ready = false;
    };

    void write_cr(std::uint32_t next);
    void write_cfgr(std::uint32_t next);
    void write_cir(std::uint32_t value);
    void write_csr(std::uint32_t next);
    void write_cr2(std::uint32_t next);
    void write_reset_register(std::uint32_t offset, std::uint32_t next);

    bool osc_wanted(osc_id id) const;
    void update_oscillators();
    void became_ready(osc_id id);
    void start_switch();
    void finish_switch();
    void settle_pending_switch();
    bool source_ready(source s) const;
    bool uses(source s) const;  // the running system clock depends on s
    bool pll_config_locked(std::uint32_t old_v, std::uint32_t new_v, std::uint32_t mask, const char* reg);

    std::uint32_t cr_value() const;
    std::uint64_t pll_output() const;
    void recompute();
    void update_irq();

    board& board_;
    bool f0_;  // one APB, HSI14, 48 MHz
    std::uint64_t hse_hz_;
    stm32f3_rcc_timing timing_;
    register_file regs_;
    std::array<oscillator, osc_count> osc_;
    source sws_ = source::hsi;
    timed_event switch_event_;  // a clock switch under way
    struct gate_bits {
        std::uint32_t enable_reg, reset_reg;
        unsigned bit;
    };
    std::vector<gate_bits> gates_;
    struct reset_hook {
        gate_id gate;
        std::function<void()> fn;
    };
    std::vector<reset_hook> reset_hooks_;
    unsigned irq_;
    struct clocks {
        std::uint64_t sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, tim1 = 0, tim2 = 0, adc12 = 0, usart2 = 0,
                      usart1 = 0, hsi14 = 0;
        bool operator==(const clocks&) const = default;
    };
    void publish(const clocks& c);
    clocks last_{};
    bool published_ = false;
    timed_event limit_check_;
    bool warned_sysclk_ = false, warned_pclk1_ = false;
};

}  // namespace vboard
