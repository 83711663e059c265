// RCC of the STM32F401 (RM0368): HSI, HSE (crystal or bypass), the main PLL
// with its M/N/P/Q dividers, the system clock switch, bus prescalers and the
// peripheral gates of AHB1, AHB2, APB1 and APB2. Publishes SYSCLK, HCLK,
// PCLK1, PCLK2, TIMPCLK1, TIMPCLK2 (the timer clocks, after DCKCFGR TIMPRE)
// and PLL48 (the PLL's Q output; 0 while off).
#pragma once

#include "models/clock_control.h"
#include "models/register_block.h"
#include "vboard/board.h"
#include "vboard/chips.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace vboard {

struct stm32f4_rcc_timing {
    time_ps hsi_startup = us(4);   // datasheet tsu(HSI), max
    time_ps hse_startup = ms(2);   // datasheet tsu(HSE), crystal, typical
    time_ps pll_lock = us(100);    // datasheet tLOCK, max
    time_ps lsi_startup = us(40);  // datasheet tsu(LSI), max
    unsigned switch_cycles = 2;    // of the old and of the new clock, each
};

class stm32f4_rcc final : public register_block, public clock_control {
public:
    // The block's param "hse_hz" is the board's external clock (8 MHz
    // unless given); whether it starts at all is board_options::hse_present.
    stm32f4_rcc(board& b, const block_description& block, std::span<const gate_description> gates,
                stm32f4_rcc_timing timing = {});

    std::optional<time_ps> poll_hint(std::uint32_t offset) override;

    gate_id find_gate(const gate_description& gate) override;
    bool gate_open(gate_id gate) const override;
    void on_gate_reset(gate_id gate, std::function<void()> fn) override;

    const stm32f4_rcc_timing& timing() const { return timing_; }

private:
    enum osc_id : unsigned { hsi, hse, pll, lsi, osc_count };
    enum class source : std::uint8_t { hsi, hse, pll };
    struct oscillator {
        timed_event startup;  // pending while it starts or locks
        bool ready = false;
    };

    std::uint32_t read_word(std::uint32_t word) override;
    void write_word(const reg_write& w) override;
    void write_cr(std::uint32_t next);
    void write_cfgr(std::uint32_t next);
    void write_cir(const reg_write& w);

    bool osc_wanted(osc_id id) const;
    void update_oscillators();
    void became_ready(osc_id id);
    void check_pll_ranges();
    void start_switch();
    void finish_switch();
    bool uses(source s) const;  // the running system clock depends on s
    bool source_ready(source s) const;
    std::uint64_t source_hz(source s) const;
    std::uint64_t pll_vco() const;  // 0 while the PLL is not locked
    void recompute();
    void update_irq();

    board& board_;
    std::uint64_t hse_hz_;
    stm32f4_rcc_timing timing_;
    std::array<oscillator, osc_count> osc_;
    source sws_ = source::hsi;
    timed_event switch_event_;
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
        std::uint64_t sysclk = 0, hclk = 0, pclk1 = 0, pclk2 = 0, tim1 = 0, tim2 = 0, pll48 = 0;
        bool operator==(const clocks&) const = default;
    };
    clocks last_{};
    bool published_ = false;
    timed_event limit_check_;
    bool warned_limit_[3] = {};
};

}  // namespace vboard
